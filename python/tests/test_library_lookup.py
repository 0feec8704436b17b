"""Finding the native library: explicit path, MORVEX_LIBRARY, beside the package, the prefix,
the system's search; and a failure that names every place tried."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import morvex
from morvex import _library, lowlevel
from morvex.errors import LibraryNotFoundError
from morvex.testing import in_ci


@pytest.fixture
def built_library():
    """The library these tests run against (the tier sets MORVEX_LIBRARY)."""
    path = os.environ.get("MORVEX_LIBRARY")
    if not path:
        if in_ci():
            pytest.fail("MORVEX_LIBRARY names no library to copy")
        pytest.skip("skipped: MORVEX_LIBRARY names no library to copy")
    return Path(path)


@pytest.fixture
def nothing_anywhere(monkeypatch, tmp_path):
    monkeypatch.delenv("MORVEX_LIBRARY", raising=False)
    monkeypatch.setattr(_library, "FILE_NAMES", ("libNoSuchMorvex.so",))
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(
        _library, "candidates", lambda: [("beside the package", tmp_path / "libNoSuchMorvex.so")]
    )
    return tmp_path


def test_an_explicit_path_is_final(tmp_path, built_library, monkeypatch):
    monkeypatch.setenv("MORVEX_LIBRARY", str(built_library))
    missing = tmp_path / "missing.so"
    with pytest.raises(LibraryNotFoundError) as raised:
        lowlevel.load(str(missing))
    assert raised.value.tried[0].startswith(f"explicit path: {missing}")
    assert len(raised.value.tried) == 1
    assert lowlevel.load(str(built_library)).KelGetEcho.argtypes is not None


def test_a_bad_morvex_library_is_reported_not_skipped(tmp_path, monkeypatch):
    missing = tmp_path / "elsewhere.so"
    monkeypatch.setenv("MORVEX_LIBRARY", str(missing))
    with pytest.raises(LibraryNotFoundError) as raised:
        lowlevel.load()
    assert f"MORVEX_LIBRARY: {missing}" in str(raised.value)


def test_a_copy_beside_the_package_is_found(built_library, nothing_anywhere, monkeypatch):
    copy = nothing_anywhere / built_library.name
    shutil.copy(built_library, copy)
    monkeypatch.setattr(_library, "candidates", lambda: [("beside the package", copy)])
    assert lowlevel.load()._name == str(copy)


def test_the_failure_names_every_place_tried(nothing_anywhere):
    with pytest.raises(LibraryNotFoundError) as raised:
        lowlevel.load()
    text = str(raised.value)
    assert "MORVEX_LIBRARY: not set" in text
    assert f"beside the package: {nothing_anywhere / 'libNoSuchMorvex.so'} (no such file)" in text
    assert "system search: libNoSuchMorvex.so" in text
    assert isinstance(raised.value, OSError)


def test_the_install_prefix_is_searched():
    places = [str(path) for where, path in _library.candidates() if where == "install prefix"]
    assert any(place.startswith(os.path.join(sys.prefix, "lib")) for place in places)
    assert any(place.startswith("/usr/local/lib") for place in places)


def test_a_library_in_the_packages_own_prefix_is_found(built_library, tmp_path):
    # The layout of `cmake --install --prefix P` beside `pip install --prefix P`.
    prefix = tmp_path / "prefix"
    site = prefix / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"
    shutil.copytree(Path(morvex.__file__).parent, site / "morvex")
    (prefix / "lib").mkdir(exist_ok=True)
    shutil.copy(built_library, prefix / "lib" / "libMorvexAPIEx.so")
    dropped = ("MORVEX_LIBRARY", "LD_LIBRARY_PATH")
    environment = {k: v for k, v in os.environ.items() if k not in dropped}
    environment["PYTHONPATH"] = str(site)
    found = subprocess.run(
        [sys.executable, "-c", "import morvex; print(morvex.__file__, morvex.library()._name)"],
        env=environment, capture_output=True, text=True, check=True,
    ).stdout.split()
    library = prefix / "lib" / "libMorvexAPIEx.so"
    assert found == [str(site / "morvex" / "__init__.py"), str(library)]


def test_the_system_search_finds_the_library_on_the_loader_path(built_library):
    environment = {k: v for k, v in os.environ.items() if k != "MORVEX_LIBRARY"}
    environment["LD_LIBRARY_PATH"] = str(built_library.parent)
    found = subprocess.run(
        [sys.executable, "-c", "import morvex; print(morvex.library()._name)"],
        env=environment, capture_output=True, text=True, check=True,
    ).stdout.strip()
    assert found in ("libMorvexAPIEx.so", "libMorvexAPIEx.so.0") or Path(found).is_file()


@pytest.mark.parametrize(
    "locale, expected",
    [("C", "No fingerprint searched"), ("zh_CN.UTF-8", None)],
)
def test_status_texts_come_as_str_in_the_systems_language(locale, expected):
    environment = dict(os.environ, LC_ALL=locale)
    text = subprocess.run(
        [sys.executable, "-c", "import morvex; print(morvex.status_text(9))"],
        env=environment, capture_output=True, text=True, encoding="utf-8", check=True,
    ).stdout.strip()
    if expected is not None:
        assert text == expected
    else:
        # GBK bytes decoded: Chinese characters, not mojibake.
        assert text and all("\u4e00" <= ch <= "\u9fff" or not ch.isalpha() for ch in text)
        assert any("\u4e00" <= ch <= "\u9fff" for ch in text)
    assert morvex.status_text(-2)
