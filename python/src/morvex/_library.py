"""Finding and loading the native library.

Order: an explicit path (:func:`morvex.use_library`), then MORVEX_LIBRARY (both deliberate
choices, final when they fail), then the copy inside the package (the platform wheel's,
before any installed one), then the project's install prefix (the one this package was
installed into, or CMake's default /usr/local), then the system's own search. A failure
names every place tried.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from pathlib import Path
from typing import List, Optional, Tuple

from .errors import LibraryNotFoundError

ENVIRONMENT_VARIABLE = "MORVEX_LIBRARY"
WINDOWS = sys.platform == "win32"

if WINDOWS:
    FILE_NAMES = ("MorvexAPIEx.dll",)
    # CMake installs a DLL as a runtime file, into bin/.
    PREFIX_DIRECTORIES = ("bin", "lib")
elif sys.platform == "darwin":
    FILE_NAMES = ("libMorvexAPIEx.dylib", "libMorvexAPIEx.0.dylib")
    PREFIX_DIRECTORIES = ("lib",)
else:
    FILE_NAMES = ("libMorvexAPIEx.so", "libMorvexAPIEx.so.0")
    multiarch = sysconfig.get_config_var("MULTIARCH")
    PREFIX_DIRECTORIES = tuple(
        ([f"lib/{multiarch}"] if multiarch else []) + ["lib", "lib64"]
    )

CMAKE_DEFAULT_PREFIX = Path("C:/Program Files/MorvexAPIEx") if WINDOWS else Path("/usr/local")


def _prefixes() -> List[Path]:
    """Install prefixes worth a look, nearest first, each once."""
    package = Path(__file__).resolve().parent
    found: List[Path] = []
    # <prefix>/lib/pythonX.Y/site-packages/morvex (or <prefix>/Lib/site-packages/morvex).
    for parent in package.parents:
        if parent.name in ("site-packages", "dist-packages"):
            up = parent.parent
            found.append(up.parent.parent if up.name.startswith("python") else up.parent)
            break
    found += [Path(sys.prefix), Path(sys.base_prefix), CMAKE_DEFAULT_PREFIX]
    unique: List[Path] = []
    for prefix in found:
        if prefix not in unique:
            unique.append(prefix)
    return unique


def candidates() -> List[Tuple[str, Path]]:
    """(where, path) for every file looked for after an explicit path and MORVEX_LIBRARY."""
    places: List[Tuple[str, Path]] = []
    package = Path(__file__).resolve().parent
    places += [("beside the package", package / name) for name in FILE_NAMES]
    for prefix in _prefixes():
        for directory in PREFIX_DIRECTORIES:
            places += [("install prefix", prefix / directory / name) for name in FILE_NAMES]
    return places


def _open(path: str) -> ctypes.CDLL:
    if WINDOWS:
        try:
            return ctypes.WinDLL(path)  # type: ignore[attr-defined]
        except OSError as error:
            # The 32-bit DLL cannot load into a 64-bit process, nor the x64 one into a 32-bit.
            bits = 8 * ctypes.sizeof(ctypes.c_void_p)
            raise OSError(f"{error}; this is a {bits}-bit Python: it needs the {bits}-bit DLL"
                          ) from error
    return ctypes.CDLL(path)


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (exports not yet bound); raises LibraryNotFoundError naming each try."""
    tried: List[str] = []

    def attempt(where: str, file: str) -> Optional[ctypes.CDLL]:
        try:
            return _open(file)
        except OSError as error:
            tried.append(f"{where}: {file} ({error})")
            return None

    if path is not None:
        # An explicit choice is final: no silent fall-back to some other copy.
        library = attempt("explicit path", os.fspath(path))
        if library is None:
            raise LibraryNotFoundError("cannot load the MorvexAPIEx library", tried=tried)
        return library
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        library = attempt(ENVIRONMENT_VARIABLE, from_environment)
        if library is None:
            raise LibraryNotFoundError("cannot load the MorvexAPIEx library", tried=tried)
        return library
    tried.append(f"{ENVIRONMENT_VARIABLE}: not set")
    for where, file in candidates():
        if file.is_file():
            library = attempt(where, str(file))
            if library is not None:
                return library
        else:
            tried.append(f"{where}: {file} (no such file)")
    system_names = [ctypes.util.find_library("MorvexAPIEx")] + list(FILE_NAMES)
    for name in dict.fromkeys(n for n in system_names if n):
        library = attempt("system search", name)
        if library is not None:
            return library
    raise LibraryNotFoundError(
        f"cannot find the MorvexAPIEx library; set {ENVIRONMENT_VARIABLE} to its path",
        tried=tried,
    )
