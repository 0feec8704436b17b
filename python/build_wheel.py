#!/usr/bin/env python3
"""Builds the platform wheel of the morvex package with the library inside, offline.

    python3 python/build_wheel.py build/libMorvexAPIEx.so build/python
    python3 python/build_wheel.py build-win/MorvexAPIEx.dll build/python            # win32
    python3 python/build_wheel.py build-win64/MorvexAPIEx.dll build/python --platform win_amd64

The platform follows from the library (a .so: this machine's, e.g. linux_x86_64; a .dll:
win32) unless --platform names it; a 64-bit DLL needs --platform win_amd64. The wheel holds
the package, its pytest plugin and the library, which the package loads before any installed
copy; it needs nothing but setuptools and wheel on the building machine (Debian:
python3-setuptools python3-wheel) and installs with `pip install --no-index`. Prints the
wheel's path.
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE_FILES = ("pyproject.toml", "setup.py", "README.md", "src")
LINUX_NAME = "libMorvexAPIEx.so"
WINDOWS_NAME = "MorvexAPIEx.dll"
VERSION_PATTERN = re.compile(r"project\s*\(\s*MorvexAPIEx\s+VERSION\s+([0-9.]+)")
RECORDED = re.compile(r'^RECORDED = "[^"]*"$', re.MULTILINE)


def platform_of(library: Path, chosen: str | None) -> str:
    if chosen:
        return chosen
    if library.suffix.lower() == ".dll":
        return "win32"
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def project_version() -> str | None:
    cmake = HERE.parent / "CMakeLists.txt"
    if not cmake.is_file():
        return None
    found = VERSION_PATTERN.search(cmake.read_text())
    return found.group(1) if found else None


def stage(library: Path, staging: Path) -> None:
    """A copy of the package with the library beside its modules and the version written."""
    for name in PACKAGE_FILES:
        source = HERE / name
        if source.is_dir():
            shutil.copytree(source, staging / name,
                            ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "*.so",
                                                          "*.dll"))
        else:
            shutil.copy2(source, staging / name)
    package = staging / "src" / "morvex"
    target = package / (WINDOWS_NAME if library.suffix.lower() == ".dll" else LINUX_NAME)
    shutil.copyfile(library.resolve(), target)
    target.chmod(0o755)
    strip = shutil.which("strip") if target.name == LINUX_NAME else None
    if strip:
        # The build's debugging sections are most of the file; users get them from the build.
        subprocess.run([strip, "--strip-unneeded", str(target)], check=True)
    version = project_version()
    if version:
        record = package / "_version.py"
        record.write_text(RECORDED.sub(f'RECORDED = "{version}"', record.read_text()))


def build(library: Path, output: Path, platform: str) -> Path:
    output.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="morvex-wheel-") as directory:
        staging = Path(directory) / "python"
        staging.mkdir()
        stage(library, staging)
        dist = Path(directory) / "dist"
        run = subprocess.run(
            [sys.executable, "setup.py", "--quiet", "bdist_wheel", "--python-tag", "py3",
             "--plat-name", platform, "--dist-dir", str(dist)],
            cwd=staging, capture_output=True, text=True,
        )
        if run.returncode != 0:  # setuptools' warnings only when they matter
            sys.stderr.write(run.stdout + run.stderr)
            raise SystemExit(f"build_wheel: setup.py bdist_wheel failed ({run.returncode})")
        (wheel,) = dist.glob("*.whl")
        final = output / wheel.name
        shutil.copyfile(wheel, final)
    return final


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library", type=Path, help="libMorvexAPIEx.so or MorvexAPIEx.dll")
    parser.add_argument("output", type=Path, help="the folder for the wheel")
    parser.add_argument("--platform", help="the wheel's platform tag (default: the library's)")
    arguments = parser.parse_args()
    if not arguments.library.is_file():
        parser.error(f"no library at {arguments.library}")
    platform = platform_of(arguments.library, arguments.platform)
    print(build(arguments.library, arguments.output, platform))
    return 0


if __name__ == "__main__":
    sys.exit(main())
