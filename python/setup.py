"""The version is the project's own: `project(MorvexAPIEx VERSION x.y.z)` of the root
CMakeLists.txt when this folder sits in the project's tree (it is then written into
src/morvex/_version.py), else the one recorded there: a copy of this folder installs alone."""

import re
from pathlib import Path

from setuptools import setup

HERE = Path(__file__).resolve().parent
RECORD = HERE / "src" / "morvex" / "_version.py"
RECORDED = re.compile(r'^RECORDED = "([^"]*)"$', re.MULTILINE)
# A library put beside the package (the platform wheel's) ships inside it.
LIBRARY_FILES = ("libMorvexAPIEx.so", "MorvexAPIEx.dll")


def project_version() -> str:
    record = RECORD.read_text()
    recorded = RECORDED.search(record)
    cmake = HERE.parent / "CMakeLists.txt"
    if cmake.is_file():
        found = re.search(r"project\s*\(\s*MorvexAPIEx\s+VERSION\s+([0-9.]+)", cmake.read_text())
        if found:
            if not recorded or recorded.group(1) != found.group(1):
                RECORD.write_text(RECORDED.sub(f'RECORDED = "{found.group(1)}"', record))
            return found.group(1)
    if recorded:
        return recorded.group(1)
    raise RuntimeError(f"no project version in {cmake} or {RECORD}")


def bundled() -> list:
    package = HERE / "src" / "morvex"
    return [name for name in LIBRARY_FILES if (package / name).is_file()]


setup(version=project_version(), package_data={"morvex": ["py.typed", *bundled()]})
