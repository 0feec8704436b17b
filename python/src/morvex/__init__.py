"""Fingerprint sensor modules from Python, over the MorvexAPIEx library.

    import morvex

    with morvex.open_serial("/dev/ttyUSB0") as module:
        print(module.template_count())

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
    HostError,
    LibraryNotFoundError,
    ModuleError,
    MorvexError,
    NoAnswerError,
    OpenError,
    StatusError,
)
from .image import Image
from .module import (
    Match,
    Module,
    Parameters,
    auto_open,
    bitmap,
    disk_count,
    image_size,
    load_bmp,
    open_disk,
    open_serial,
    open_usb,
    save_bmp,
    set_image_size,
    trace,
    usb_count,
)

__all__ = [
    "ANY_ADDRESS",
    "Confirmation",
    "HostError",
    "Image",
    "LibraryNotFoundError",
    "LinkType",
    "Match",
    "Module",
    "ModuleError",
    "MorvexError",
    "NoAnswerError",
    "OpenError",
    "PacketId",
    "Parameters",
    "Register",
    "Status",
    "StatusError",
    "__version__",
    "auto_open",
    "bitmap",
    "disk_count",
    "image_size",
    "library",
    "library_candidates",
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
