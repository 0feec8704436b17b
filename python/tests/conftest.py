"""Shared by the package's tests; the fixtures themselves come from the morvex.testing plugin."""

import os
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture
def header_path() -> Path:
    """The public header the package must agree with."""
    return Path(os.environ.get("MORVEX_HEADER", REPOSITORY / "include" / "MorvexAPIEx.h"))


@pytest.fixture
def readme_path() -> Path:
    return REPOSITORY / "README.md"
