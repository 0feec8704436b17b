"""The process-wide library that the high-level API calls, loaded on first use."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional

from . import lowlevel

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def use_library(path: "str | os.PathLike[str]") -> ctypes.CDLL:
    """Loads the library from path for every later call of this package (replacing any other)."""
    global _library
    library = lowlevel.load(os.fspath(path))
    with _lock:
        _library = library
    return library


def native() -> ctypes.CDLL:
    """The loaded library, found as :func:`morvex.lowlevel.load` finds it on first use."""
    global _library
    with _lock:
        if _library is None:
            _library = lowlevel.load()
        return _library
