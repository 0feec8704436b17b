"""What a module could be opened on: the serial ports with the device behind each, and how
many modules the USB driver and the mass-storage link see."""

from __future__ import annotations

import os
import sys
from ctypes import byref, c_int
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

from ._native import native
from .constants import SERIAL_PORTS

SYSFS_TTY = Path("/sys/class/tty")
# ttyS<n> is COM<n+1> for the library, as long as no MORVEX_COM<n+1> names another path.
LEGACY_PREFIX = "ttyS"


@dataclass(frozen=True)
class SerialPort:
    """One serial port: ``path`` opens it (:func:`morvex.open_serial`), ``device`` says
    what is behind it, ``port`` is the COM number the library opens it by (None: by path
    only)."""

    path: str
    device: str
    port: Optional[int] = None


@dataclass(frozen=True)
class Ports:
    """The result of :func:`list_ports`."""

    serial: List[SerialPort] = field(default_factory=list)
    usb: int = 0  # modules behind the maker's USB driver (always 0 on Linux)
    disks: int = 0  # mass-storage modules


def _read(path: Path) -> str:
    try:
        return path.read_text(errors="replace").strip()
    except OSError:
        return ""


def _usb_description(device: Path) -> Optional[str]:
    """"USB vvvv:pppp maker product" for a tty whose device hangs below a USB device."""
    for parent in [device, *device.parents]:
        vendor = _read(parent / "idVendor")
        if vendor:
            words = [_read(parent / "manufacturer"), _read(parent / "product")]
            named = " ".join(word for word in words if word)
            product = _read(parent / "idProduct")
            return f"USB {vendor}:{product}" + (f" {named}" if named else "")
    return None


def _linux_ports() -> List[SerialPort]:
    found: List[SerialPort] = []
    if not SYSFS_TTY.is_dir():
        return found
    for entry in sorted(SYSFS_TTY.iterdir(), key=lambda path: path.name):
        device = entry / "device"
        if not device.exists():
            continue  # virtual terminals and the like
        name = entry.name
        # The kernel lists every legacy UART slot; only those with a port type are there.
        if name.startswith(LEGACY_PREFIX) and _read(entry / "type") in ("", "0"):
            continue
        resolved = device.resolve()
        driver = (device / "driver").resolve().name if (device / "driver").exists() else ""
        described = _usb_description(resolved) or (
            "built-in serial port" if name.startswith(LEGACY_PREFIX) else f"{driver} serial port"
        )
        port = None
        if name.startswith(LEGACY_PREFIX) and name[len(LEGACY_PREFIX):].isdigit():
            number = int(name[len(LEGACY_PREFIX):]) + 1
            port = number if number in SERIAL_PORTS else None
        found.append(SerialPort(f"/dev/{name}", described, port))
    return found


def _windows_ports() -> List[SerialPort]:
    import winreg  # type: ignore[import-not-found]

    found: List[SerialPort] = []
    try:
        key = winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"HARDWARE\DEVICEMAP\SERIALCOMM")
    except OSError:
        return found
    with key:
        index = 0
        while True:
            try:
                device, name, _ = winreg.EnumValue(key, index)
            except OSError:
                break
            index += 1
            digits = str(name).upper().lstrip("COM")
            number = int(digits) if digits.isdigit() else None
            port = number if number in SERIAL_PORTS else None
            found.append(SerialPort(str(name), str(device), port))
    return sorted(found, key=lambda port: (port.port or 999, port.path))


def _mapped_ports(listed: List[SerialPort]) -> List[SerialPort]:
    """COM<n> named by MORVEX_COM<n> (POSIX), which the library opens instead of ttyS<n-1>."""
    mapped = {}
    for number in SERIAL_PORTS:
        path = os.environ.get(f"MORVEX_COM{number}")
        if path:
            mapped[number] = path
    ports = [port for port in listed if port.port not in mapped]
    by_path = {port.path: port for port in ports}
    for number, path in sorted(mapped.items()):
        behind = by_path.pop(path, None)
        if behind is not None:
            ports.remove(behind)
        device = behind.device if behind else f"named by MORVEX_COM{number}"
        ports.append(SerialPort(path, device, number))
    return ports


def list_ports() -> Ports:
    """The serial ports with the device behind each, and the counts of modules behind the
    USB driver and on the mass-storage link (these two ask the system, not the modules)."""
    if sys.platform == "win32":
        serial = _windows_ports()
    else:
        serial = _mapped_ports(_linux_ports())
    library = native()
    usb, disks = c_int(0), c_int(0)
    library.KelGetUSBDevNum(byref(usb))
    library.KelGetUDiskNum(byref(disks))
    return Ports(serial, usb.value, disks.value)


__all__ = ["Ports", "SerialPort", "list_ports"]
