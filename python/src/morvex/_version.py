"""The package's version: the project's, recorded in the installed distribution."""

from __future__ import annotations

from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("morvex")
except PackageNotFoundError:  # run from a source tree, not installed
    __version__ = "0+unknown"
