"""The library's C API as the public header declares it: every export with its exact signature.

This is the layer for callers who want the C calls themselves; :mod:`morvex` builds on it.
Buffers are ``ctypes`` arrays, out-parameters ``ctypes`` references, and every call returns the
library's status unchanged.
"""

from __future__ import annotations

import ctypes
from ctypes import POINTER, c_char_p, c_int, c_ubyte, c_uint, c_void_p
from typing import Any, Callable, Dict, Tuple

from ._library import load_library

Handle = c_void_p
"""An opaque module handle (``MorvexHandle``)."""

#: The header's MORVEX_NO_HANDLE: all bits set, as wide as a pointer.
NO_HANDLE = (1 << (8 * ctypes.sizeof(c_void_p))) - 1

#: Every export as ``(name, result type, parameter types)``, spelled as in include/MorvexAPIEx.h
#: and in its order. The header-drift test holds this table to the header.
PROTOTYPES: Tuple[Tuple[str, str, Tuple[str, ...]], ...] = (
    ("KelOpenDeviceEx", "int", ("MorvexHandle*", "int", "int", "int", "int", "int")),
    ("KelCloseDeviceEx", "int", ("MorvexHandle",)),
    ("Daru_CloseDevice", "int", ("MorvexHandle",)),
    ("NolSetPackSize", "int", ("MorvexHandle", "int")),
    ("KelGetUSBDevNum", "int", ("int*",)),
    ("KelGetUDiskNum", "int", ("int*",)),
    ("KelAutoOpen", "int", ("MorvexHandle*", "int*", "unsigned int", "unsigned int", "int")),
    (
        "Kel_SB",
        "int",
        (
            "MorvexHandle",
            "unsigned int",
            "const unsigned char*",
            "int",
            "unsigned char*",
            "int*",
            "int",
        ),
    ),
    ("KelEnableTestMsg", "int", ("int", "int")),
    ("KelErr2Str", "char*", ("int",)),
    ("KelGetImage", "int", ("MorvexHandle", "unsigned int")),
    ("KelGetImage_Enroll", "int", ("MorvexHandle", "unsigned int")),
    ("KelGetImageFree", "int", ("MorvexHandle", "unsigned int")),
    ("KelGetRawImage", "int", ("MorvexHandle", "unsigned int")),
    ("KelGenChar", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelGenBinImage", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelMatch", "int", ("MorvexHandle", "unsigned int", "int*")),
    ("KelSearch", "int", ("MorvexHandle", "unsigned int", "int", "int", "int", "int*", "int*")),
    (
        "KelSearchResBack",
        "int",
        ("MorvexHandle", "unsigned int", "int", "int", "int", "int*", "int*"),
    ),
    (
        "KelHighSpeedSearch",
        "int",
        ("MorvexHandle", "unsigned int", "int", "int", "int", "int*", "int*"),
    ),
    ("KelRegModule", "int", ("MorvexHandle", "unsigned int")),
    ("KelStoreChar", "int", ("MorvexHandle", "unsigned int", "int", "int")),
    ("KelLoadChar", "int", ("MorvexHandle", "unsigned int", "int", "int")),
    ("KelDelChar", "int", ("MorvexHandle", "unsigned int", "int", "int")),
    ("KelEmpty", "int", ("MorvexHandle", "unsigned int")),
    ("KelTemplateNum", "int", ("MorvexHandle", "unsigned int", "int*")),
    ("KelReadIndexTable", "int", ("MorvexHandle", "unsigned int", "int", "unsigned char*")),
    ("KelEnroll", "int", ("MorvexHandle", "unsigned int", "int*")),
    ("KelIdentify", "int", ("MorvexHandle", "unsigned int", "int*")),
    ("KelReadParTable", "int", ("MorvexHandle", "unsigned int", "unsigned char*")),
    ("KelWriteReg", "int", ("MorvexHandle", "unsigned int", "int", "int")),
    ("KelSetBaud", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelSetSecurLevel", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelSetPacketSize", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelSetPwd", "int", ("MorvexHandle", "unsigned int", "const unsigned char*")),
    ("KelVfyPwd", "int", ("MorvexHandle", "unsigned int", "const unsigned char*")),
    ("KelSetChipAddr", "int", ("MorvexHandle", "unsigned int", "const unsigned char*")),
    ("KelGetRandomData", "int", ("MorvexHandle", "unsigned int", "unsigned char*")),
    ("KelGetMark", "int", ("MorvexHandle", "unsigned int", "unsigned char*")),
    ("KelWriteInfo", "int", ("MorvexHandle", "unsigned int", "int", "const unsigned char*")),
    ("KelReadInfo", "int", ("MorvexHandle", "unsigned int", "int", "unsigned char*")),
    ("KelPortControl", "int", ("MorvexHandle", "unsigned int", "int")),
    ("KelDoUserDefine", "int", ("MorvexHandle", "unsigned int", "int", "int")),
    ("KelClearUlmFLAG", "int", ("MorvexHandle", "unsigned int")),
    ("KelOpenLED", "int", ("MorvexHandle", "unsigned int")),
    ("KelCloseLED", "int", ("MorvexHandle", "unsigned int")),
    ("KelEnterStandBy", "int", ("MorvexHandle", "unsigned int")),
    ("KelEnterISP", "int", ("MorvexHandle", "unsigned int")),
    ("KelGetEcho", "int", ("MorvexHandle", "unsigned int")),
    ("KelSelfTest", "int", ("MorvexHandle", "unsigned int", "unsigned char*")),
    ("KelSetCharLen", "int", ("int",)),
    ("KelGetCharLen", "int", ("int*",)),
    ("KelUpChar", "int", ("MorvexHandle", "unsigned int", "int", "unsigned char*", "int*")),
    ("KelDownChar", "int", ("MorvexHandle", "unsigned int", "int", "const unsigned char*", "int")),
    (
        "KelDownChar_Test",
        "int",
        (
            "MorvexHandle",
            "unsigned int",
            "int",
            "const unsigned char*",
            "int",
            "int",
            "int",
            "int",
            "int",
            "int",
        ),
    ),
    ("KelUpChar2File", "int", ("MorvexHandle", "unsigned int", "int", "const char*")),
    ("KelDownCharFromFile", "int", ("MorvexHandle", "unsigned int", "int", "const char*")),
    ("KelReadInfPage", "int", ("MorvexHandle", "unsigned int", "unsigned char*")),
    ("KelSetImgSize", "int", ("int", "int", "int")),
    ("KelGetImgSize", "int", ("int*", "int*", "int*")),
    ("KelUpImage", "int", ("MorvexHandle", "unsigned int", "unsigned char*", "int*")),
    ("KelDownImage", "int", ("MorvexHandle", "unsigned int", "const unsigned char*", "int")),
    ("KelAutoLogin", "int", ("MorvexHandle", "unsigned int", "int", "int", "int", "int")),
    ("KelAutoLoginStabLight", "int", ("MorvexHandle", "unsigned int", "int", "int", "int", "int")),
    (
        "KelAutoSearch",
        "int",
        ("MorvexHandle", "unsigned int", "int", "int", "int", "int*", "int*"),
    ),
    ("KelBurnCode", "int", ("MorvexHandle", "unsigned int", "int", "unsigned char*", "int")),
    ("KelUpdatOnline", "int", ("MorvexHandle", "unsigned int", "unsigned char*", "int")),
    (
        "KelDownElfData",
        "int",
        (
            "MorvexHandle",
            "unsigned int",
            "unsigned int",
            "const unsigned char*",
            "int",
            "int",
            "void*",
        ),
    ),
    (
        "KelDownElfDataX",
        "int",
        (
            "MorvexHandle",
            "unsigned int",
            "unsigned int",
            "const unsigned char*",
            "int",
            "int",
            "void*",
        ),
    ),
    ("KelTestPro", "int", ("void*", "int")),
    ("KelImgData2BMP", "int", ("const unsigned char*", "const char*")),
    ("KelGetImgDataFromBMP", "int", ("MorvexHandle", "const char*", "unsigned char*", "int*")),
    ("KelFingerData2BMPData", "int", ("const unsigned char*", "unsigned char*", "int*")),
    ("KelShowFingerData", "int", ("void*", "const unsigned char*")),
    ("Daru_OpenDevice", "int", ("MorvexHandle*",)),
    ("Daru_Cancel", "int", ("int",)),
    ("Daru_Capture", "int", ("MorvexHandle", "unsigned char*", "int*")),
    ("Daru_GenChar", "int", ("MorvexHandle", "unsigned char*", "int*")),
    ("Daru_MakeBMP", "int", ("const unsigned char*", "const char*")),
)

#: C type -> ctypes type. const is not a ctypes notion: both buffer spellings take the same array.
CTYPES: Dict[str, Any] = {
    "int": c_int,
    "unsigned int": c_uint,
    "int*": POINTER(c_int),
    "unsigned char*": POINTER(c_ubyte),
    "const unsigned char*": POINTER(c_ubyte),
    "char*": c_char_p,
    "const char*": c_char_p,
    "void*": c_void_p,
    "MorvexHandle": Handle,
    "MorvexHandle*": POINTER(Handle),
}

#: The Linux library calls this with the context and a position 0..100.
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(None, c_void_p, c_int)


class MorvexProgress(ctypes.Structure):
    """The POSIX progress receiver of the firmware downloads (absent from the Windows API)."""

    _fields_ = [("setPosition", PROGRESS_CALLBACK), ("context", c_void_p)]


def bind(library: ctypes.CDLL) -> ctypes.CDLL:
    """Sets ``restype`` and ``argtypes`` of every export on a loaded library; returns it."""
    for name, result, parameters in PROTOTYPES:
        function = getattr(library, name)
        function.restype = CTYPES[result]
        function.argtypes = [CTYPES[parameter] for parameter in parameters]
    return library


def load(path: "str | None" = None) -> ctypes.CDLL:
    """Loads the library from path, or finds it in the package's order (see
    :func:`morvex.library_candidates`), and binds every export."""
    return bind(load_library(path))


def buffer(size: int) -> "ctypes.Array[c_ubyte]":
    """A zeroed byte buffer that the buffer parameters take."""
    return (c_ubyte * size)()


def buffer_from(data: "bytes | bytearray | memoryview") -> "ctypes.Array[c_ubyte]":
    """A byte buffer holding a copy of data (the library may write into some, e.g. KelBurnCode)."""
    return (c_ubyte * len(data)).from_buffer_copy(bytes(data))


def progress_receiver(on_position: Callable[[int], None]) -> Tuple[MorvexProgress, Any]:
    """A MorvexProgress calling on_position(position); keep both results alive during the call."""

    def set_position(_context: Any, position: int) -> None:
        on_position(position)

    callback = PROGRESS_CALLBACK(set_position)
    return MorvexProgress(callback, None), callback


__all__ = [
    "CTYPES",
    "Handle",
    "MorvexProgress",
    "NO_HANDLE",
    "PROGRESS_CALLBACK",
    "PROTOTYPES",
    "bind",
    "buffer",
    "buffer_from",
    "load",
    "progress_receiver",
]
