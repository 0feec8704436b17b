"""The exceptions: host-side failures, the module's refusals, and the ends of whole tasks.

Every exception here pickles and copies with its attributes, so one raised in a worker
process (``concurrent.futures.ProcessPoolExecutor``) reaches the parent as itself.
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, List, Optional, Tuple

# OSError keeps these in C fields, not in the instance's __dict__.
_OS_FIELDS = ("errno", "strerror", "filename")


def _rebuild(cls: type, args: Tuple[Any, ...], state: Dict[str, Any]) -> "MorvexError":
    error = cls.__new__(cls, *args)
    error.args = args
    for name, value in state.items():
        setattr(error, name, value)
    return error


class MorvexError(Exception):
    """Base of every exception of this package. ``str(error)`` is its message."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> Any:
        # The default rebuilds by calling the class with args, which no __init__ here takes.
        state = dict(self.__dict__)
        if isinstance(self, OSError):
            state.update((name, getattr(self, name)) for name in _OS_FIELDS)
        return (_rebuild, (type(self), self.args, state))


class LibraryNotFoundError(MorvexError, OSError):
    """The native library could not be loaded; ``tried`` lists every place looked at."""

    def __init__(self, message: str, tried: Iterable[str] = ()) -> None:
        self.tried: List[str] = list(tried)
        details = "".join(f"\n  {place}" for place in self.tried)
        super().__init__(f"{message}; tried:{details}" if self.tried else message)


class StatusError(MorvexError):
    """A call returned a status other than 0.

    ``status`` is the library's status, ``text`` the library's text for it (``KelErr2Str``),
    ``function`` the library call, ``reason`` what happened in this package's words (the
    message without the call's name)."""

    def __init__(
        self,
        status: int,
        text: str,
        function: Optional[str] = None,
        reason: Optional[str] = None,
    ) -> None:
        self.status = status
        self.text = text
        self.function = function
        self.reason = reason if reason is not None else f"{text} (status {status})"
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{self.reason}")


class HostError(StatusError):
    """The host side failed: not sent, no answer, a wrong answer, a bad argument, a file."""


class OpenError(HostError, OSError):
    """No module could be opened where asked. For a path, also an :class:`OSError` with the
    system's ``errno`` and ``strerror`` and the path as ``filename`` (``errno`` is None when
    the system gave no reason)."""

    def __init__(
        self,
        status: int,
        text: str,
        function: Optional[str] = None,
        reason: Optional[str] = None,
        errno: Optional[int] = None,
        strerror: Optional[str] = None,
        filename: Optional[str] = None,
    ) -> None:
        super().__init__(status, text, function, reason)
        self.errno = errno
        self.strerror = strerror
        self.filename = filename


class NoAnswerError(HostError, TimeoutError):
    """No acceptable answer within the call's time limit (status -2), or within the
    ``timeout`` given to a method; ``reason`` says which."""


class ModuleError(StatusError):
    """The module refused: ``code`` is its confirmation code, 1..255."""

    @property
    def code(self) -> int:
        """The module's confirmation code (the same as ``status``)."""
        return self.status


class Cancelled(MorvexError):
    """A wait for the finger was ended by :meth:`morvex.Module.cancel` or by closing the
    module from another thread."""


class NoFingerError(MorvexError, TimeoutError):
    """Nobody put a finger on the sensor (or lifted it) within the task's timeout."""

    def __init__(self, message: str, waited: float) -> None:
        self.waited = waited
        super().__init__(message)


class SlotError(MorvexError):
    """A whole task was not done, to keep what the library holds; ``slot`` is the slot
    concerned (None when there is none)."""

    def __init__(self, message: str, slot: Optional[int] = None) -> None:
        self.slot = slot
        super().__init__(message)


class SlotOccupiedError(SlotError):
    """The slot to enrol into holds a template (pass ``replace=True`` to overwrite it)."""


class SlotEmptyError(SlotError):
    """The slot to verify against holds no template."""


class LibraryFullError(SlotError):
    """Every slot of the module's library is used."""


class AlreadyEnrolledError(SlotError):
    """The finger is enrolled already, in ``slot`` (with ``score``)."""

    def __init__(self, message: str, slot: int, score: int) -> None:
        self.score = score
        super().__init__(message, slot)
