"""The package's version: the project's, written here by setup.py whenever the package is
built from the project's tree, so that a copy of python/ alone installs with it too."""

from __future__ import annotations

RECORDED = "0.1.0"
__version__ = RECORDED
