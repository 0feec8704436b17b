"""The version is the project's own: `project(MorvexAPIEx VERSION x.y.z)` of the root
CMakeLists.txt, or, building from an unpacked source archive, the one recorded in PKG-INFO."""

import re
from pathlib import Path

from setuptools import setup

HERE = Path(__file__).resolve().parent


def project_version() -> str:
    cmake = HERE.parent / "CMakeLists.txt"
    if cmake.is_file():
        found = re.search(r"project\s*\(\s*MorvexAPIEx\s+VERSION\s+([0-9.]+)", cmake.read_text())
        if found:
            return found.group(1)
    info = HERE / "PKG-INFO"
    if info.is_file():
        found = re.search(r"^Version:\s*(\S+)", info.read_text(), re.MULTILINE)
        if found:
            return found.group(1)
    raise RuntimeError(f"no project version in {cmake} or {info}")


setup(version=project_version())
