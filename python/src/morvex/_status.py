"""Status texts and turning statuses into exceptions."""

from __future__ import annotations

from .constants import Status
from .errors import HostError, ModuleError, NoAnswerError, StatusError
from ._native import native

# KelErr2Str's texts are code page 936 (GBK) bytes.
TEXT_ENCODING = "gbk"


def status_text(status: int) -> str:
    """The library's text for a status, in Chinese when the system's language is zh_CN (on
    Linux LC_ALL, LC_MESSAGES or LANG), else in English."""
    raw = native().KelErr2Str(int(status))
    return raw.decode(TEXT_ENCODING, errors="replace") if raw else ""


def error_for(status: int, function: str) -> StatusError:
    """The exception for a nonzero status of function."""
    text = status_text(status)
    if status > 0:
        return ModuleError(status, text, function)
    if status == Status.RECEIVE:
        return NoAnswerError(status, text, function)
    return HostError(status, text, function)


def check(status: int, function: str) -> None:
    """Raises unless status is 0."""
    if status != 0:
        raise error_for(status, function)
