"""Shared by the package's tests; the fixtures themselves come from the morvex.testing plugin."""

import importlib
import os
from pathlib import Path

import pytest

from morvex.testing import in_ci

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture
def header_path() -> Path:
    """The public header the package must agree with."""
    return Path(os.environ.get("MORVEX_HEADER", REPOSITORY / "include" / "MorvexAPIEx.h"))


@pytest.fixture
def guide_path() -> Path:
    """The Python guide, whose examples the tests run."""
    return REPOSITORY / "docs" / "python.md"


@pytest.fixture
def project_root() -> Path:
    return REPOSITORY


def need(module_name):
    """Imports an optional module; a missing one skips the test, or fails it under CI."""
    try:
        return importlib.import_module(module_name)
    except ImportError as error:
        if in_ci():
            pytest.fail(f"{module_name} is missing: {error}")
        pytest.skip(f"skipped: {module_name} is missing ({error})")


@pytest.fixture
def pillow():
    return need("PIL.Image")


@pytest.fixture
def numpy():
    return need("numpy")
