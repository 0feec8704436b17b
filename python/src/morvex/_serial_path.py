"""Serial devices named by path.

The library opens COM<n> at the path in the environment variable MORVEX_COM<n> (POSIX). An open
by path sets that variable for a port number kept for this purpose, opens, and puts the
variable back as it was, all under one lock, so no two opens of this package see each other's
mapping. The C library reads the variable only during the open.
"""

from __future__ import annotations

import contextlib
import os
import threading
from typing import Iterator

#: The port whose variable this package sets for opens by path.
PATH_PORT = 16
_lock = threading.Lock()


def variable(port: int) -> str:
    return f"MORVEX_COM{port}"


@contextlib.contextmanager
def port_lock() -> Iterator[None]:
    """Held around every serial open, by number too: an open of COM16 must not see a path."""
    with _lock:
        yield


@contextlib.contextmanager
def mapped_path(path: str) -> Iterator[int]:
    """Yields the port number that opens path; call only with port_lock() held."""
    name = variable(PATH_PORT)
    before = os.environ.get(name)
    os.environ[name] = path
    try:
        yield PATH_PORT
    finally:
        if before is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = before
