"""Waiting for a person at the sensor without losing control of the caller's thread.

Inside a waiting method every library call runs on a thread of its own, and the caller waits
for it in short steps: Ctrl-C (``KeyboardInterrupt``), :meth:`morvex.Module.cancel`,
closing the module and the method's deadline all take effect within a step, even when the
module has stopped answering. A call given up that way is not stopped (the library cannot
stop it): it runs to its end on its thread and takes the module's answer or data itself,
and the module's next call waits for that end, so nothing of it is left on the line.
"""

from __future__ import annotations

import threading
import time
from typing import Any, Callable, List, Optional, Sequence

from ._status import ORDINARY_LIMIT_MS, status_text
from .constants import Status
from .errors import Cancelled, NoAnswerError

#: How long a wait sleeps between two looks at its call, its switches and its deadline.
STEP_SECONDS = 0.05
#: A call still running at a method's deadline gets this long to end (an ordinary call's
#: time limit), then it is given up.
GRACE_SECONDS = ORDINARY_LIMIT_MS / 1000


class Call:
    """One library call running on a daemon thread of its own."""

    def __init__(self, name: str, function: Callable[..., int], arguments: Sequence[Any]):
        self.name = name
        self.status: Optional[int] = None
        self.error: Optional[BaseException] = None
        self.done = threading.Event()
        self._lock = threading.Lock()
        self._after: List[Callable[[], Any]] = []
        self._thread = threading.Thread(
            target=self._run, args=(function, tuple(arguments)), name=f"morvex {name}",
            daemon=True,
        )

    def start(self) -> "Call":
        self._thread.start()
        return self

    def _run(self, function: Callable[..., int], arguments: Sequence[Any]) -> None:
        try:
            self.status = int(function(*arguments))
        except BaseException as error:  # handed to the waiting thread
            self.error = error
        with self._lock:
            self.done.set()
            after, self._after = self._after, []
        for action in after:
            action()

    def running(self) -> bool:
        """Started and not yet ended."""
        return self._thread.ident is not None and not self.done.is_set()

    def then(self, action: Callable[[], Any]) -> bool:
        """Runs action when the call ends; False, without running it, if it has ended."""
        with self._lock:
            if self.done.is_set():
                return False
            self._after.append(action)
            return True

    def result(self) -> int:
        if self.error is not None:
            raise self.error
        assert self.status is not None
        return self.status


class Wait:
    """The deadline and the switches of one waiting method.

    timeout None: no deadline. Otherwise no new try starts after ``timeout`` seconds, and a
    call still running then is given up ``GRACE_SECONDS`` later."""

    def __init__(
        self,
        timeout: Optional[float],
        closing: threading.Event,
        cancel: Optional[threading.Event] = None,
    ) -> None:
        if timeout is not None and timeout < 0:
            raise ValueError(f"timeout must be 0 or more seconds, not {timeout}")
        self.start = time.monotonic()
        self.timeout = timeout
        self.soft = None if timeout is None else self.start + timeout
        self.hard = None if self.soft is None else self.soft + GRACE_SECONDS
        self._closing = closing
        self._ended = threading.Event()
        self._why = ""
        self._cancel = cancel

    def waited(self) -> float:
        return time.monotonic() - self.start

    def over(self) -> bool:
        """True once the timeout has run out: start no new try."""
        return self.soft is not None and time.monotonic() >= self.soft

    def end(self, why: str) -> None:
        """Ends the wait from any thread: it raises Cancelled(why) within a step."""
        self._why = why
        self._ended.set()

    def check(self) -> None:
        if self._closing.is_set():
            raise Cancelled("the module was closed during the wait")
        if self._ended.is_set():
            raise Cancelled(self._why)

    def cancelled_by_caller(self) -> bool:
        """The caller's own cancel event (which ends a wait with False, not Cancelled)."""
        return self._cancel is not None and self._cancel.is_set()

    def pause(self, seconds: float) -> None:
        """Sleeps seconds (never past the timeout), in steps, checking the switches."""
        end = time.monotonic() + seconds
        if self.soft is not None:
            end = min(end, self.soft)
        while True:
            self.check()
            left = end - time.monotonic()
            if left <= 0 or self.cancelled_by_caller():
                return
            self._ended.wait(min(STEP_SECONDS, left))

    def follow(self, call: Call, what: str = "") -> None:
        """Waits in steps until call has ended; raises Cancelled when the wait is ended, and
        NoAnswerError at the deadline. Ctrl-C comes out of here as KeyboardInterrupt."""
        while not call.done.wait(STEP_SECONDS):
            self.check()
            if self.hard is not None and time.monotonic() >= self.hard:
                raise self._late(call.name, what)

    def run(self, call: Call) -> int:
        self.follow(call)
        return call.result()

    def _late(self, function: str, what: str) -> NoAnswerError:
        reason = (
            f"no answer within the timeout of {self.timeout:g} s and {GRACE_SECONDS:g} s for"
            f" the call running then{what} (status {int(Status.RECEIVE)})"
        )
        return NoAnswerError(Status.RECEIVE, status_text(Status.RECEIVE), function, reason)
