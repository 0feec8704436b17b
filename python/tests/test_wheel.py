"""The platform wheel with the library inside, installed offline into a fresh venv that has
nothing else, runs the guide's example; a copy of python/ alone installs with its version."""

import os
import shutil
import subprocess
import sys
import venv
import zipfile
from pathlib import Path

import pytest

import morvex
from morvex.testing import in_ci
from test_readme import python_blocks

HERE = Path(__file__).resolve().parents[1]
# Nothing of the build may leak into the venv's runs.
DROPPED = ("MORVEX_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME")


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The tier's wheel (MORVEX_WHEEL), or one built here from MORVEX_LIBRARY."""
    given = os.environ.get("MORVEX_WHEEL")
    if given:
        return Path(given)
    library = os.environ.get("MORVEX_LIBRARY")
    if not library:
        pytest.fail("neither MORVEX_WHEEL nor MORVEX_LIBRARY names what to install")
    output = tmp_path_factory.mktemp("wheel")
    built = subprocess.run(
        [sys.executable, str(HERE / "build_wheel.py"), library, str(output)],
        capture_output=True, text=True, check=True,
    )
    return Path(built.stdout.strip())


def clean_environment():
    return {key: value for key, value in os.environ.items() if key not in DROPPED}


def fresh_venv(directory, system_site_packages=False):
    venv.EnvBuilder(with_pip=True, system_site_packages=system_site_packages,
                    clear=True).create(directory)
    return Path(directory) / "bin" / "python"


def test_the_wheel_holds_the_library_and_the_plugin(wheel):
    assert wheel.name == f"morvex-{morvex.__version__}-py3-none-linux_x86_64.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    assert "morvex/libMorvexAPIEx.so" in names and "morvex/py.typed" in names
    assert any(name.endswith("entry_points.txt") for name in names)


def test_the_wheel_installs_offline_alone_and_runs_the_example(wheel, tmp_path, morvex_sim,
                                                                 guide_path):
    python = fresh_venv(tmp_path / "venv")
    environment = clean_environment()
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-index", str(wheel)],
                   check=True, env=environment, capture_output=True)
    found = subprocess.run(
        [str(python), "-c", "import morvex; print(morvex.library()._name)"],
        check=True, env=environment, capture_output=True, text=True, cwd=tmp_path,
    ).stdout.strip()
    assert Path(found).parent == Path(
        subprocess.run([str(python), "-c", "import morvex, os; print(os.path.dirname("
                        "morvex.__file__))"], check=True, env=environment,
                       capture_output=True, text=True, cwd=tmp_path).stdout.strip())
    script = tmp_path / "enrol.py"
    script.write_text(python_blocks(guide_path)[0])
    morvex_sim.finger = 6
    run = subprocess.run([str(python), str(script), morvex_sim.path, "20"], env=environment,
                         capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "enrolled in slot 0" in run.stdout and "recognised: slot 0, score" in run.stdout


def test_a_copy_of_the_package_folder_installs_alone(tmp_path):
    copy = tmp_path / "python"
    shutil.copytree(HERE, copy, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__", "tests"))
    # Offline, with the setuptools already installed (no build isolation).
    python = fresh_venv(tmp_path / "venv", system_site_packages=True)
    environment = clean_environment()
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-index",
                    "--no-build-isolation", str(copy)], check=True, env=environment,
                   capture_output=True)
    version = subprocess.run(
        [str(python), "-c", "import morvex, importlib.metadata as m;"
         " print(morvex.__version__, m.version('morvex'))"],
        check=True, env=environment, capture_output=True, text=True, cwd=tmp_path,
    ).stdout.split()
    assert version == [morvex.__version__, morvex.__version__]


# The machine field of a DLL's PE header, for each Windows platform tag.
PE_MACHINES = {"win32": 0x014C, "win_amd64": 0x8664}


def pe_machine(data):
    header = int.from_bytes(data[0x3C:0x40], "little")
    assert data[header:header + 4] == b"PE\0\0"
    return int.from_bytes(data[header + 4:header + 6], "little")


def test_each_windows_wheel_holds_the_dll_of_its_platform():
    folder = os.environ.get("MORVEX_WHEEL_DIR")
    found = sorted(Path(folder).glob("*-win*.whl")) if folder else []
    if not found:
        if in_ci():  # every tier runs there, the cross builds with them
            pytest.fail("no Windows wheel was built: the cross builds hold no MorvexAPIEx.dll")
        pytest.skip("skipped: no Windows wheel was built (no cross-built DLL)")
    for wheel in found:
        platform = wheel.stem.rsplit("-", 1)[1]
        with zipfile.ZipFile(wheel) as archive:
            assert pe_machine(archive.read("morvex/MorvexAPIEx.dll")) == PE_MACHINES[platform]
