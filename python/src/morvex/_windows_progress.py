"""Windows: a Python progress callback behind the window handle the DLL takes for progress.

The DLL sends PBM_SETPOS to any window handle it is given. A message-only window made on the
calling thread receives those messages straight from SendMessage (same thread: no message
loop needed) and hands each position to the callback.
"""

from __future__ import annotations

import contextlib
import ctypes
import threading
from ctypes import wintypes
from typing import Callable, Dict, Iterator

PBM_SETPOS = 0x0400 + 2
HWND_MESSAGE = wintypes.HWND(-3)
CLASS_NAME = b"MorvexPythonProgress"

LRESULT = ctypes.c_ssize_t
WNDPROC = ctypes.WINFUNCTYPE(LRESULT, wintypes.HWND, wintypes.UINT, wintypes.WPARAM,
                             wintypes.LPARAM)


class WNDCLASSA(ctypes.Structure):
    _fields_ = [
        ("style", wintypes.UINT),
        ("lpfnWndProc", WNDPROC),
        ("cbClsExtra", ctypes.c_int),
        ("cbWndExtra", ctypes.c_int),
        ("hInstance", wintypes.HINSTANCE),
        ("hIcon", wintypes.HICON),
        ("hCursor", wintypes.HANDLE),
        ("hbrBackground", wintypes.HBRUSH),
        ("lpszMenuName", wintypes.LPCSTR),
        ("lpszClassName", wintypes.LPCSTR),
    ]


_user32 = ctypes.WinDLL("user32", use_last_error=True)  # type: ignore[attr-defined]
_kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
_user32.DefWindowProcA.restype = LRESULT
_user32.DefWindowProcA.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM,
                                   wintypes.LPARAM]
_user32.RegisterClassA.restype = wintypes.ATOM
_user32.RegisterClassA.argtypes = [ctypes.POINTER(WNDCLASSA)]
_user32.CreateWindowExA.restype = wintypes.HWND
_user32.CreateWindowExA.argtypes = [
    wintypes.DWORD, wintypes.LPCSTR, wintypes.LPCSTR, wintypes.DWORD, ctypes.c_int,
    ctypes.c_int, ctypes.c_int, ctypes.c_int, wintypes.HWND, wintypes.HMENU,
    wintypes.HINSTANCE, wintypes.LPVOID,
]
_user32.DestroyWindow.restype = wintypes.BOOL
_user32.DestroyWindow.argtypes = [wintypes.HWND]
_kernel32.GetModuleHandleA.restype = wintypes.HMODULE
_kernel32.GetModuleHandleA.argtypes = [wintypes.LPCSTR]

_lock = threading.Lock()
_receivers: Dict[int, Callable[[int], None]] = {}
_registered = False


def _window_procedure(window: int, message: int, wparam: int, lparam: int) -> int:
    receiver = _receivers.get(window or 0)
    if message == PBM_SETPOS and receiver is not None:
        receiver(int(wparam))
        return 0
    return int(_user32.DefWindowProcA(window, message, wparam, lparam))


_procedure = WNDPROC(_window_procedure)  # kept for the life of the process


def _register() -> None:
    global _registered
    if _registered:
        return
    window_class = WNDCLASSA()
    window_class.lpfnWndProc = _procedure
    window_class.hInstance = _kernel32.GetModuleHandleA(None)
    window_class.lpszClassName = CLASS_NAME
    if not _user32.RegisterClassA(ctypes.byref(window_class)):
        raise ctypes.WinError(ctypes.get_last_error())  # type: ignore[attr-defined]
    _registered = True


@contextlib.contextmanager
def progress_window(on_position: Callable[[int], None]) -> Iterator[int]:
    """Yields a window handle whose PBM_SETPOS messages call on_position(position)."""
    with _lock:
        _register()
    window = _user32.CreateWindowExA(0, CLASS_NAME, None, 0, 0, 0, 0, 0, HWND_MESSAGE, None,
                                     _kernel32.GetModuleHandleA(None), None)
    if not window:
        raise ctypes.WinError(ctypes.get_last_error())  # type: ignore[attr-defined]
    _receivers[window] = on_position
    try:
        yield window
    finally:
        _receivers.pop(window, None)
        _user32.DestroyWindow(window)
