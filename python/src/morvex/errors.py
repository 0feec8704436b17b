"""The exceptions: host-side failures and the module's refusals, both carrying the status."""

from __future__ import annotations

from typing import Iterable, List, Optional


class MorvexError(Exception):
    """Base of every exception of this package."""


class LibraryNotFoundError(MorvexError, OSError):
    """The native library could not be loaded; ``tried`` lists every place looked at."""

    def __init__(self, message: str, tried: Iterable[str] = ()) -> None:
        self.tried: List[str] = list(tried)
        details = "".join(f"\n  {place}" for place in self.tried)
        super().__init__(f"{message}; tried:{details}" if self.tried else message)


class StatusError(MorvexError):
    """A call returned a status other than 0: ``status``, its ``text``, the ``function``."""

    def __init__(self, status: int, text: str, function: Optional[str] = None) -> None:
        self.status = status
        self.text = text
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{text} (status {status})")


class HostError(StatusError):
    """The host side failed: not sent, no answer, a wrong answer, a bad argument, a file."""


class OpenError(HostError):
    """No module could be opened where asked."""


class NoAnswerError(HostError, TimeoutError):
    """No acceptable answer within the call's time limit (status -2)."""


class ModuleError(StatusError):
    """The module refused: ``code`` is its confirmation code, 1..255."""

    @property
    def code(self) -> int:
        return self.status
