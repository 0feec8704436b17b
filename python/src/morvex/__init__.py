"""Fingerprint sensor modules from Python, over the MorvexAPIEx library.

    import morvex

    with morvex.open_serial("/dev/ttyUSB0", timeout=30) as module:
        slot = module.enrol()          # place, lift, place again; the first free slot
        print(module.identify())       # Match(template_id=slot, score=...) or None

:mod:`morvex.lowlevel` has the C calls themselves; :mod:`morvex.testing` a pytest fixture that
runs the virtual module ``morvex-sim``.
"""

from __future__ import annotations

from ._library import candidates as library_candidates
from ._native import native as library
from ._native import use_library
from ._status import status_text
from ._version import __version__
from .constants import ANY_ADDRESS, Confirmation, LinkType, PacketId, Register, Status
from .errors import (
    AlreadyEnrolledError,
    Cancelled,
    HostError,
    LibraryFullError,
    LibraryNotFoundError,
    ModuleError,
    MorvexError,
    NoAnswerError,
    NoFingerError,
    OpenError,
    SlotEmptyError,
    SlotError,
    SlotOccupiedError,
    StatusError,
)
from .image import Image
from .module import (
    MODULE_TIMEOUT,
    Match,
    Module,
    Parameters,
    bitmap,
    disk_count,
    image_size,
    load_bmp,
    save_bmp,
    set_image_size,
    trace,
    usb_count,
)
from .opening import auto_open, open_disk, open_serial, open_usb
from .ports import Ports, SerialPort, list_ports

__all__ = [
    "ANY_ADDRESS",
    "AlreadyEnrolledError",
    "Cancelled",
    "Confirmation",
    "HostError",
    "Image",
    "LibraryFullError",
    "LibraryNotFoundError",
    "LinkType",
    "MODULE_TIMEOUT",
    "Match",
    "Module",
    "ModuleError",
    "MorvexError",
    "NoAnswerError",
    "NoFingerError",
    "OpenError",
    "PacketId",
    "Parameters",
    "Ports",
    "Register",
    "SerialPort",
    "SlotEmptyError",
    "SlotError",
    "SlotOccupiedError",
    "Status",
    "StatusError",
    "__version__",
    "auto_open",
    "bitmap",
    "disk_count",
    "image_size",
    "library",
    "library_candidates",
    "list_ports",
    "load_bmp",
    "open_disk",
    "open_serial",
    "open_usb",
    "save_bmp",
    "set_image_size",
    "status_text",
    "trace",
    "usb_count",
    "use_library",
]
