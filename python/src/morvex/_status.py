"""Status texts, the time limit of each library call, and turning statuses into exceptions."""

from __future__ import annotations

from typing import Optional

from ._native import native
from .constants import Status
from .errors import HostError, ModuleError, NoAnswerError, StatusError

# KelErr2Str's texts are code page 936 (GBK) bytes.
TEXT_ENCODING = "gbk"

ORDINARY_LIMIT_MS = 8000
PASSWORD_LIMIT_MS = 1000
SLOW_LIMIT_MS = 160000
#: The calls that wait for the finger or the sensor, with the library's long limit.
SLOW_CALLS = frozenset(
    {
        "KelGetImage",
        "KelGetImage_Enroll",
        "KelGetRawImage",
        "KelGetImageFree",
        "KelClearUlmFLAG",
        "KelOpenLED",
        "KelCloseLED",
        "KelGetEcho",
        "KelAutoLogin",
        "KelAutoLoginStabLight",
    }
)

# The library's texts mislead for some host statuses (-3 reads "check sum value error").
HOST_WORDS = {
    Status.SEND: "could not send to the module",
    Status.IDENTIFIER: "answer of the wrong kind (an unexpected packet identifier)",
    Status.ARGUMENT: "an argument out of range; nothing was sent",
    Status.FILE_CREATE: "the file could not be created",
    Status.FILE_MISSING: "no such file",
    Status.FILE_SIZE: "the file was written short",
}


def status_text(status: int) -> str:
    """The library's text for a status, in Chinese when the system's language is zh_CN (on
    Linux LC_ALL, LC_MESSAGES or LANG), else in English."""
    raw = native().KelErr2Str(int(status))
    return raw.decode(TEXT_ENCODING, errors="replace") if raw else ""


def time_limit_ms(function: str) -> int:
    """How long the library waits for the answer of function (on a serial line once for the
    packet header and once more for the rest)."""
    if function in SLOW_CALLS:
        return SLOW_LIMIT_MS
    return PASSWORD_LIMIT_MS if function == "KelVfyPwd" else ORDINARY_LIMIT_MS


def error_for(status: int, function: str, baud: Optional[int] = None) -> StatusError:
    """The exception for a nonzero status of function; baud: the serial line's speed, for
    the words of a missing answer."""
    text = status_text(status)
    if status > 0:
        return ModuleError(status, text, function)
    if status == Status.RECEIVE:
        speed = f" at {baud} bit/s" if baud else ""
        reason = f"no answer within {time_limit_ms(function)} ms{speed}"
        return NoAnswerError(status, text, function, f"{reason} (status {status})")
    words = HOST_WORDS.get(status)  # type: ignore[call-overload]
    reason = f"{words or text} (status {status})"
    return HostError(status, text, function, reason)


def check(status: int, function: str, baud: Optional[int] = None) -> None:
    """Raises unless status is 0."""
    if status != 0:
        raise error_for(status, function, baud)
