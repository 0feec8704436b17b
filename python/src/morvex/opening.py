"""Opening modules: by serial port or path, behind the USB driver, as mass storage, or the
first one that answers. A failed open raises :class:`~morvex.OpenError`; for a device path it
is also an ``OSError`` with the system's ``errno`` and reason."""

from __future__ import annotations

import ctypes
import errno
import os
import re
import stat
import sys
from ctypes import byref, c_int
from typing import Any, Optional, Tuple, Union

from . import lowlevel
from ._native import native
from ._serial_path import mapped_path, port_lock
from ._status import status_text
from .constants import ANY_ADDRESS, SERIAL_PORTS, LinkType, Status
from .errors import OpenError
from .module import (
    PASSWORD_BYTES,
    Module,
    Password,
    Timeout,
    _baud_multiplier,
    _check_address,
    _check_timeout,
    _packet_size_code,
    password_bytes,
)

WINDOWS = sys.platform == "win32"
# Names of a serial server's port: the library connects to them itself.
NETWORK_SCHEMES = ("tcp://", "rfc2217://")
_COM_NAME = re.compile(r"(?:\\\\\.\\)?COM([0-9]+)", re.IGNORECASE)


def _path_error(path: str, number: int, reason: Optional[str] = None) -> OpenError:
    strerror = os.strerror(number)
    said = f"{strerror} ({reason})" if reason else strerror
    return OpenError(
        Status.SEND, status_text(Status.SEND), None,
        f"[Errno {number}] cannot open {path}: {said}", number, strerror, path,
    )


def _check_path(path: str) -> None:
    """Refuses, with the system's reason, a path the library could not open as a line."""
    try:
        found = os.stat(path)
    except OSError as error:
        raise _path_error(path, error.errno or errno.ENOENT) from None
    if not stat.S_ISCHR(found.st_mode):
        raise _path_error(path, errno.ENOTTY, "not a serial device")
    if not os.access(path, os.R_OK | os.W_OK):
        raise _path_error(path, errno.EACCES)


def _diagnose(path: str) -> Optional[OpenError]:
    """Why the library could not open path, after it failed: not a terminal, or busy."""
    import fcntl

    try:
        descriptor = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        busy = error.errno == errno.EBUSY
        return _path_error(path, error.errno or errno.EIO,
                           "another process holds the line" if busy else None)
    try:
        if not os.isatty(descriptor):
            return _path_error(path, errno.ENOTTY, "not a serial device")
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return _path_error(path, errno.EBUSY, "another process holds the line")
        return None
    finally:
        os.close(descriptor)


def _open(
    link: LinkType, port: int, multiplier: int, code: int, index: int, what: str
) -> Tuple[ctypes.CDLL, int]:
    library = native()
    handle = lowlevel.Handle()
    status = library.KelOpenDeviceEx(byref(handle), int(link), port, multiplier, code, index)
    if status != 0 or not handle.value:
        status = status or Status.SEND
        text = status_text(status)
        raise OpenError(status, text, "KelOpenDeviceEx", f"cannot open {what}: {text}")
    return library, handle.value


def _with_password(module: Module, password: Optional[Password]) -> Module:
    if password is not None:
        try:
            module.verify_password(password)
        except BaseException:
            module.close()
            raise
    return module


def _port_of(port: Union[int, str, "os.PathLike[str]"]) -> Tuple[Optional[int], Optional[str]]:
    """(COM number, None) or (None, path)."""
    if isinstance(port, bool):
        raise TypeError("port is a number or a path")
    if isinstance(port, int):
        number: Optional[int] = port
        path: Optional[str] = None
    else:
        name = os.fspath(port)
        match = _COM_NAME.fullmatch(name)
        if match:
            number, path = int(match.group(1)), None
        elif WINDOWS:
            raise ValueError(f"{name!r} is no COM port name (COM1..COM16)")
        else:
            number, path = None, name
    if number is not None and number not in SERIAL_PORTS:
        raise ValueError(f"port {number} outside 1..16")
    return number, path


def open_serial(
    port: Union[int, str, "os.PathLike[str]"],
    baud: int = 57600,
    packet_size: int = 128,
    address: int = ANY_ADDRESS,
    password: Optional[Password] = None,
    timeout: Timeout = None,
) -> Module:
    """Opens a module on a serial port: a number 1..16 (COM1..COM16), "COM3", or on POSIX any
    device path or a serial server's "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (also
    whatever MORVEX_COM<n> may name, passed on unchanged). With password, verifies it
    before returning. timeout: the module's default for its waiting methods
    (:attr:`Module.timeout`).

    A device path that cannot be opened raises :class:`~morvex.OpenError` with ``errno``:
    ENOENT (no such file), EACCES (no permission), ENOTTY (not a serial device), EBUSY
    (another process holds the line)."""
    multiplier = _baud_multiplier(baud)
    code = _packet_size_code(packet_size)
    _check_address(address)
    _check_timeout(timeout)
    number, path = _port_of(port)
    device = path is not None and not path.startswith(NETWORK_SCHEMES)
    if device:
        assert path is not None
        _check_path(path)
    with port_lock():
        try:
            if path is not None:
                with mapped_path(path) as mapped:
                    library, handle = _open(LinkType.COM, mapped, multiplier, code, 0, path)
            else:
                library, handle = _open(LinkType.COM, number or 0, multiplier, code, 0,
                                        f"COM{number}")
        except OpenError as error:
            reason = _diagnose(path) if device and path is not None else None
            if reason is not None:
                raise reason from None
            raise error
    module = Module(handle, LinkType.COM, address, path or f"COM{number}", library, timeout,
                    baud)
    return _with_password(module, password)


def _open_usb_link(link: LinkType, index: int, packet_size: int, address: int,
                   password: Optional[Password], timeout: Timeout, what: str) -> Module:
    _check_timeout(timeout)
    library, handle = _open(link, 0, 0, _packet_size_code(packet_size), index, what)
    return _with_password(Module(handle, link, address, what, library, timeout), password)


def open_usb(index: int = 0, packet_size: int = 128, address: int = ANY_ADDRESS,
             password: Optional[Password] = None, timeout: Timeout = None) -> Module:
    """Opens module ``index`` behind the maker's USB driver (Windows only; none on Linux).
    timeout: the module's default for its waiting methods."""
    return _open_usb_link(LinkType.USB, index, packet_size, address, password, timeout,
                          f"USB module {index}")


def open_disk(index: int = 0, packet_size: int = 128, address: int = ANY_ADDRESS,
              password: Optional[Password] = None, timeout: Timeout = None) -> Module:
    """Opens mass-storage module ``index``. timeout: the module's default for its waiting
    methods."""
    return _open_usb_link(LinkType.UDISK, index, packet_size, address, password, timeout,
                          f"mass-storage module {index}")


def auto_open(password: Optional[Password] = None, address: int = ANY_ADDRESS,
              timeout: Timeout = None) -> Module:
    """Opens the first module that answers (USB, mass storage, then COM1 at each speed); with
    password, only one that accepts it. timeout: the module's default for its waiting
    methods."""
    _check_timeout(timeout)
    library = native()
    handle = lowlevel.Handle()
    link = c_int(-1)
    wire = password_bytes(password) if password is not None else bytes(PASSWORD_BYTES)
    # KelAutoOpen sends its password argument least significant byte first.
    value = int.from_bytes(wire, "little")
    with port_lock():
        status = library.KelAutoOpen(
            byref(handle), byref(link), _check_address(address), value,
            1 if password is not None else 0,
        )
    if status != 0 or not handle.value:
        status = status or Status.SEND
        text = status_text(status)
        raise OpenError(status, text, "KelAutoOpen", f"no module found: {text}")
    kind = LinkType(link.value)
    return Module(handle.value, kind, address, f"{kind.name} (found)", library, timeout)


__all__: Any = ["auto_open", "open_disk", "open_serial", "open_usb"]
