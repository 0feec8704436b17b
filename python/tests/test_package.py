"""What pip installed: the package itself (not the source tree), its version and type marker."""

import os
import re
from importlib import metadata
from pathlib import Path

import morvex
from morvex import lowlevel


def test_the_version_is_the_projects(project_root):
    cmake = (project_root / "CMakeLists.txt").read_text()
    project = re.search(r"project\(MorvexAPIEx VERSION ([0-9.]+)", cmake).group(1)
    assert morvex.__version__ == project == metadata.version("morvex")


def test_the_installed_copy_is_tested_and_typed():
    package = Path(morvex.__file__).resolve().parent
    venv = os.environ.get("MORVEX_VENV")
    if venv:
        assert str(package).startswith(str(Path(venv).resolve()))
    assert (package / "py.typed").is_file()
    assert "morvex = morvex.testing" in (
        metadata.distribution("morvex").read_text("entry_points.txt") or ""
    )


def test_the_handle_and_address_have_the_c_widths():
    assert lowlevel.CTYPES["MorvexHandle"] is lowlevel.Handle
    assert lowlevel.CTYPES["unsigned int"](0xFFFFFFFF).value == 0xFFFFFFFF
    # The library returns a whole pointer, not an int cut to 32 bits.
    assert isinstance(morvex.library().KelErr2Str(0), bytes)
