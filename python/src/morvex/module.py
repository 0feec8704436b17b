"""An open module: its calls, its waits, and the process-wide settings and bitmaps."""

from __future__ import annotations

import contextlib
import ctypes
import os
import sys
import threading
from ctypes import byref, c_int
from dataclasses import dataclass
from typing import Any, Callable, Iterator, List, Optional, Set, Union

from . import lowlevel
from ._native import native
from ._status import check, error_for
from ._waiting import STEP_SECONDS, Call, Wait
from .constants import (
    ANY_ADDRESS,
    BAUD_UNIT,
    INFO_PAGE_BYTES,
    PACKET_SIZES,
    PAGE_BYTES,
    TEMPLATE_CAPACITY,
    Confirmation,
    LinkType,
    Status,
)
from .errors import HostError, NoFingerError
from .image import DEFAULT_HEIGHT, DEFAULT_WIDTH, Image

Password = Union[int, bytes]
Progress = Union[Callable[[int], None], int, None]

WINDOWS = sys.platform == "win32"
PASSWORD_BYTES = 4
INDEX_PAGE_SLOTS = 8 * PAGE_BYTES
NEXT_FREE_SLOT = 0xFFFF  # automatic enrolment picks the first free slot
SELF_TEST_BYTES = 3
PARAMETER_BYTES = 16
SLOT_LIMIT = 1 << 16  # template IDs go out as 16 bits
FEATURE_BUFFERS = range(1, 4)  # the module's feature buffers 1..3
BYTE_VALUES = range(0x100)
FRAME_LIMIT = 350  # the longest frame the library sends
REPLY_BYTES = 346  # the most data an answer of Kel_SB carries
CAPTURE_CALLS = {
    "normal": "KelGetImage",
    "enroll": "KelGetImage_Enroll",
    "free": "KelGetImageFree",
    "raw": "KelGetRawImage",
}


@dataclass(frozen=True)
class Match:
    """Where a search found the finger, and how well it matched (0..1000 on the module)."""

    template_id: int
    score: int

    @property
    def slot(self) -> int:
        """The slot of the library that matched (the template's ID)."""
        return self.template_id


@dataclass(frozen=True)
class Parameters:
    """The module's parameter table, read as the virtual module and common modules lay it out
    (16-bit fields, most significant byte first). ``raw`` keeps the 16 bytes as received."""

    status_register: int
    system_id: int
    library_size: int
    security_level: int
    address: int
    packet_size: int
    baud: int
    raw: bytes

    @classmethod
    def from_bytes(cls, raw: bytes) -> "Parameters":
        """The table from the 16 bytes the module sent."""
        words = [int.from_bytes(raw[i : i + 2], "big") for i in range(0, PARAMETER_BYTES, 2)]
        return cls(
            status_register=words[0],
            system_id=words[1],
            library_size=words[2],
            security_level=words[3],
            address=words[4] << 16 | words[5],
            packet_size=32 << (words[6] % 32),
            baud=words[7] * BAUD_UNIT,
            raw=bytes(raw),
        )


def password_bytes(password: Password) -> bytes:
    """The four bytes the module compares, most significant first (0x12345678 -> 12 34 56 78)."""
    if isinstance(password, int):
        if not 0 <= password <= 0xFFFFFFFF:
            raise ValueError("a password is 32 bits")
        return password.to_bytes(PASSWORD_BYTES, "big")
    data = bytes(password)
    if len(data) != PASSWORD_BYTES:
        raise ValueError(f"a password is {PASSWORD_BYTES} bytes, not {len(data)}")
    return data


def _rows_reversed(pixels: bytes, width: int, height: int) -> bytes:
    return b"".join(pixels[row * width : (row + 1) * width] for row in reversed(range(height)))


def _check_address(address: int) -> int:
    if not 0 <= address <= 0xFFFFFFFF:
        raise ValueError(f"address {address:#x} is not 32 bits")
    return address


def _packet_size_code(packet_size: int) -> int:
    if packet_size not in PACKET_SIZES:
        raise ValueError(f"packet_size must be one of {sorted(PACKET_SIZES)}, not {packet_size}")
    return PACKET_SIZES[packet_size]


def _within(value: int, allowed: range, what: str, about: str = "") -> int:
    """value when it is a whole number in allowed; else ValueError naming what."""
    if not isinstance(value, int) or isinstance(value, bool) or value not in allowed:
        raise ValueError(f"{what} {value!r} outside {allowed.start}..{allowed.stop - 1}{about}")
    return value


def _byte(value: int, what: str) -> int:
    """A parameter that goes out as one byte."""
    return _within(value, BYTE_VALUES, what)


def _page(page: int) -> int:
    return _byte(page, "page")


def _buffer(buffer: int) -> int:
    return _within(buffer, FEATURE_BUFFERS, "buffer", " (the module's feature buffers)")


def _capture_call(kind: str) -> str:
    if kind not in CAPTURE_CALLS:
        raise ValueError(f"kind must be one of {sorted(CAPTURE_CALLS)}")
    return CAPTURE_CALLS[kind]


def _check_timeout(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout < 0:
        raise ValueError(f"timeout must be None or 0 or more seconds, not {timeout!r}")
    return float(timeout)


class _ModuleTimeout:
    """The default of ``timeout=``: the module's own :attr:`Module.timeout`."""

    def __repr__(self) -> str:
        return "MODULE_TIMEOUT"


#: ``timeout=MODULE_TIMEOUT`` (the default) takes the module's :attr:`Module.timeout`.
MODULE_TIMEOUT: Any = _ModuleTimeout()
Timeout = Optional[float]


class Module:
    """One open module. Use it as a context manager, or call :meth:`close`.

    Calls raise :class:`~morvex.ModuleError` when the module refuses (with its ``code``) and
    :class:`~morvex.HostError` when the host side fails; arguments out of range raise
    ``ValueError`` before anything is sent. Calls on one module from several threads take
    turns (a lock); two modules may be used from two threads at once.

    Waiting: every method that waits for a person (:meth:`wait_for_finger`, :meth:`enrol`,
    :meth:`verify`, :meth:`identify`, :meth:`capture`, :meth:`echo`, ...) takes
    ``timeout=`` in seconds: ``None`` waits as long as the library's own limits let it,
    the default is the module's :attr:`timeout`. Such a method starts no new try after
    ``timeout`` and returns or raises within ``timeout`` + 8 s (8 s: one ordinary call's
    time limit, given to the call running at the deadline). During such a wait Ctrl-C
    raises ``KeyboardInterrupt`` within about 0.1 s, :meth:`cancel` ends it with
    :class:`~morvex.Cancelled`, and :meth:`close` from another thread ends it at once. Other
    calls are single library calls: Ctrl-C takes effect when the call returns, and
    :meth:`close` waits for it.

    A library call given up that way is not stopped: the module still sends its answer (or
    the rest of its data). The package lets the call run to its end on its own thread, where
    it takes that answer, and the module's next call waits for that end first (at most the
    given-up call's time limit), so nothing of it meets the next command.
    """

    #: Seconds; the default ``timeout`` of this module's waiting methods (None: the
    #: library's own limits). Set by ``timeout=`` of the ``open_*`` calls.
    timeout: Timeout = None

    def __init__(
        self,
        handle: int,
        link_type: LinkType,
        address: int = ANY_ADDRESS,
        description: str = "",
        library: Optional[ctypes.CDLL] = None,
        timeout: Timeout = None,
        baud: Optional[int] = None,
    ) -> None:
        self._handle: Optional[int] = handle
        self._library = library if library is not None else native()
        self._lock = threading.RLock()
        self._closing = threading.Event()
        self._wait: Optional[Wait] = None  # the running waiting method's
        self._busy: Optional[Call] = None  # a call given up that still runs
        self._library_size: Optional[int] = None  # once the module has told it
        self.link_type = LinkType(link_type)
        self.address = _check_address(address)
        self.description = description
        self.timeout = _check_timeout(timeout)
        #: The serial line's speed in bit/s (None for the USB links).
        self.baud = baud

    # ---- life ----------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once :meth:`close` was called."""
        return self._handle is None

    @property
    def handle(self) -> int:
        """The raw handle, for the calls of :mod:`morvex.lowlevel`."""
        if self._handle is None:
            raise ValueError("the module is closed")
        return self._handle

    def cancel(self) -> None:
        """Ends the running wait for a finger (from any thread) with
        :class:`~morvex.Cancelled`; does nothing when no wait runs."""
        wait = self._wait
        if wait is not None:
            wait.end("the wait was cancelled")

    def close(self) -> None:
        """Releases the handle; closing twice does nothing. From another thread it ends a
        running wait for a finger at once and waits for any other running call to end. A
        given-up call still running keeps the line until it ends; the handle is released
        then."""
        closing = getattr(self, "_closing", None)
        if closing is None:  # __init__ did not get that far
            return
        closing.set()
        wait = self._wait
        if wait is not None:
            wait.end("the module was closed during the wait")
        with self._lock:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            busy, self._busy = self._busy, None
            library = self._library

            def release() -> None:
                library.KelCloseDeviceEx(handle)

            if busy is None or not busy.then(release):
                release()

    def __enter__(self) -> "Module":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<morvex.Module {self.description or self.link_type.name} {state}>"

    # ---- running library calls -----------------------------------------------------------

    def _settle(self, wait: Optional[Wait]) -> None:
        """Waits until a call given up earlier has ended (it takes its own answer)."""
        busy = self._busy
        if busy is None:
            return
        if wait is not None:
            wait.follow(busy, "; the module was still busy with a call given up before")
        else:
            while not busy.done.wait(STEP_SECONDS):
                if self._closing.is_set():  # close() from another thread is waiting
                    raise ValueError("the module was closed")
        self._busy = None

    def _run(self, name: str, *arguments: Any) -> int:
        """Calls name(handle, address, *arguments) and returns its status unchecked: on this
        thread, or inside a waiting method on a thread of its own."""
        function = getattr(self._library, name)
        with self._lock:
            wait = self._wait
            self._settle(wait)
            full = (self.handle, self.address) + arguments
            if wait is None:
                return int(function(*full))
            call = Call(name, function, full)
            try:
                call.start()
                return wait.run(call)
            except BaseException:  # given up (Ctrl-C, cancel, close, deadline): it runs on
                if call.running():
                    self._busy = call
                raise

    def _check(self, status: int, name: str) -> None:
        check(status, name, self.baud)

    def _call(self, name: str, *arguments: Any) -> None:
        self._check(self._run(name, *arguments), name)

    def _answered(self, name: str, negative: int, *arguments: Any) -> bool:
        """Runs name: True on 0, False on the code that says "no" (no finger, no match),
        raises on any other status."""
        status = self._run(name, *arguments)
        if status == negative:
            return False
        self._check(status, name)
        return True

    @contextlib.contextmanager
    def _waiting(
        self, timeout: Any, cancel: Optional[threading.Event] = None
    ) -> Iterator[Wait]:
        """The frame of a waiting method; a waiting method called inside another one (a
        whole task's finger wait) shares the outer frame."""
        with self._lock:
            if self._wait is not None:
                yield self._wait
                return
            limit = self.timeout if timeout is MODULE_TIMEOUT else _check_timeout(timeout)
            wait = Wait(limit, self._closing, cancel)
            wait.check()
            try:
                self._wait = wait
                yield wait
            finally:
                self._wait = None

    # ---- capture and features ---------------------------------------------------------------

    def capture(self, kind: str = "normal", timeout: Any = MODULE_TIMEOUT) -> bool:
        """Takes an image into the module's image buffer: True, or False with no finger there.
        kind: "normal", "enroll", "free" or "raw" (the module's capture variants).
        Worst case: timeout + 8 s (the library's own limit, 160 s, with ``timeout=None``)."""
        name = _capture_call(kind)
        with self._waiting(timeout):
            return self._answered(name, Confirmation.NO_FINGER)

    def wait_for_finger(
        self,
        timeout: Any = MODULE_TIMEOUT,
        poll_interval: float = 0.1,
        cancel: Optional[threading.Event] = None,
        kind: str = "normal",
    ) -> bool:
        """Captures until a finger is there: True; False when timeout (seconds) ran out, or
        when the cancel event was set (by another thread) first.

        It first checks that the module answers at all (reading its parameter table) and
        raises :class:`~morvex.NoAnswerError` at the first missing answer. Worst case:
        timeout + 8 s (8 s when nothing answers). :meth:`cancel` raises
        :class:`~morvex.Cancelled`; Ctrl-C raises ``KeyboardInterrupt`` within about 0.1 s."""
        name = _capture_call(kind)
        with self._waiting(timeout, cancel) as wait:
            self.parameters()
            return self._until(wait, name, present=True, poll_interval=poll_interval)

    def _until(self, wait: Wait, name: str, present: bool, poll_interval: float) -> bool:
        """Captures until the sensor has a finger (present) or has none: True, or False once
        the timeout ran out or the caller's cancel event was set."""
        while True:
            if self._answered(name, Confirmation.NO_FINGER) == present:
                return True
            if wait.over() or wait.cancelled_by_caller():
                return False
            wait.pause(poll_interval)
            if wait.cancelled_by_caller():
                return False

    def extract_features(self, buffer: int = 1) -> None:
        """Turns the captured image into features in feature buffer 1..3."""
        self._call("KelGenChar", _buffer(buffer))

    def binarize_image(self, kind: int = 0) -> None:
        """The module's binarisation of its image (kind as the module defines it)."""
        self._call("KelGenBinImage", _byte(kind, "kind"))

    def match(self) -> Optional[int]:
        """Compares feature buffers 1 and 2: the score, or None when they do not match."""
        score = c_int(0)
        matched = self._answered("KelMatch", Confirmation.NO_MATCH, byref(score))
        return score.value if matched else None

    def merge_features(self) -> None:
        """Merges feature buffers 1 and 2 into one template (then :meth:`store` it)."""
        self._call("KelRegModule")

    # ---- the library ---------------------------------------------------------------------

    def _slot(self, slot: int, what: str = "template_id") -> int:
        """A slot of the library: 16 bits, and inside the library once its size is known."""
        return _within(slot, range(self._library_size or SLOT_LIMIT), what)

    def _slot_range(self, start: int, count: int) -> "tuple[int, int]":
        self._slot(start, "start")
        if not isinstance(count, int) or count < 0 or start + count > (
            self._library_size or SLOT_LIMIT
        ):
            raise ValueError(f"count {count!r} reaches beyond the library from slot {start}")
        return start, count

    def store(self, template_id: int, buffer: int = 1) -> None:
        """Stores feature buffer ``buffer`` (1..3) as template ``template_id`` of the
        library (overwriting what the slot held)."""
        self._call("KelStoreChar", _buffer(buffer), self._slot(template_id))

    def load(self, template_id: int, buffer: int = 1) -> None:
        """Loads template ``template_id`` into feature buffer ``buffer`` (1..3)."""
        self._call("KelLoadChar", _buffer(buffer), self._slot(template_id))

    def delete(self, template_id: int, count: int = 1) -> None:
        """Deletes count templates from template_id."""
        self._call("KelDelChar", *self._slot_range(self._slot(template_id), count))

    def empty(self) -> None:
        """Deletes every template."""
        self._call("KelEmpty")

    def template_count(self) -> int:
        """How many templates the library holds."""
        count = c_int(0)
        self._call("KelTemplateNum", byref(count))
        return count.value

    def library_size(self) -> int:
        """The number of slots of the module's library (asked once, then remembered)."""
        if self._library_size is None:
            self.parameters()
        assert self._library_size is not None
        return self._library_size

    def search(
        self,
        buffer: int = 1,
        start: int = 0,
        count: Optional[int] = None,
        method: str = "normal",
    ) -> Optional[Match]:
        """Searches templates start..start+count-1 (count: the whole library by default) for
        the features in buffer (1..3): a Match, or None when none matches.
        method: "normal", "fast" or "report" (the module's search variants)."""
        names = {"normal": "KelSearch", "fast": "KelHighSpeedSearch", "report": "KelSearchResBack"}
        if method not in names:
            raise ValueError(f"method must be one of {sorted(names)}")
        _buffer(buffer)
        if count is None:
            count = self.library_size() - self._slot(start, "start")
        found, score = c_int(0), c_int(0)
        arguments = (buffer, *self._slot_range(start, count), byref(found), byref(score))
        if not self._answered(names[method], Confirmation.NOT_FOUND, *arguments):
            return None
        return Match(found.value, score.value)

    def index_table(self, pages: Optional[int] = None) -> Set[int]:
        """The IDs of the occupied templates, from the index table's pages (default: as many
        as the library's size needs)."""
        if pages is None:
            pages = max(1, -(-self.library_size() // INDEX_PAGE_SLOTS))
        used: Set[int] = set()
        for page in range(pages):
            table = lowlevel.buffer(PAGE_BYTES)
            self._call("KelReadIndexTable", _page(page), table)
            first = page * INDEX_PAGE_SLOTS
            for index, byte in enumerate(table):
                used.update(first + 8 * index + bit for bit in range(8) if byte >> bit & 1)
        return used

    def templates(self) -> List[int]:
        """The used slots, in order (from the index table)."""
        size = self.library_size()
        return sorted(slot for slot in self.index_table() if slot < size)

    # ---- whole tasks -------------------------------------------------------------------------

    def enrol(
        self,
        slot: Optional[int] = None,
        timeout: Any = MODULE_TIMEOUT,
        replace: bool = False,
        prompt: Optional[Callable[[str], None]] = None,
    ) -> int:
        """Enrols a finger: place it, lift it, place it again; the two captures are merged and
        stored. Returns the slot: ``slot``, or the first free one by default.

        Raises :class:`~morvex.SlotOccupiedError` for a used slot unless ``replace``,
        :class:`~morvex.LibraryFullError`, :class:`~morvex.AlreadyEnrolledError` when the
        finger is enrolled already (in another slot, or in ``slot`` without ``replace``),
        :class:`~morvex.NoFingerError` when nobody placed or lifted the finger within
        timeout (counted for the whole task), ``ModuleError`` when the module cannot merge
        the two captures (not the same finger). prompt(text) is called before each step
        ("Place your finger on the sensor.", ...). Worst case: timeout + 8 s."""
        from . import tasks

        return tasks.enrol(self, slot, timeout, replace, prompt)

    def verify(
        self,
        slot: int,
        timeout: Any = MODULE_TIMEOUT,
        prompt: Optional[Callable[[str], None]] = None,
    ) -> Optional[int]:
        """Captures a finger and compares it with the template in ``slot``: the score, or
        None when it is another finger. Raises :class:`~morvex.SlotEmptyError` for an empty
        slot and :class:`~morvex.NoFingerError` when no finger came within timeout. Worst
        case: timeout + 8 s."""
        from . import tasks

        return tasks.verify(self, slot, timeout, prompt)

    def identify(
        self,
        timeout: Any = MODULE_TIMEOUT,
        prompt: Optional[Callable[[str], None]] = None,
    ) -> Optional[Match]:
        """Captures a finger and searches the whole library for it: a :class:`Match` (slot
        and score), or None when it is not enrolled. Raises :class:`~morvex.NoFingerError`
        when no finger came within timeout. Worst case: timeout + 8 s."""
        from . import tasks

        return tasks.identify(self, timeout, prompt)

    # ---- enrolment and identification by the module itself -----------------------------------

    def _module_procedure(
        self, wait: Wait, name: str, negative: Optional[int], *arguments: Any
    ) -> bool:
        """A procedure in which the module waits for the finger itself (a few seconds): asked
        again while it answers "no finger" and the timeout leaves room. True when done, False
        on the negative answer; NoFingerError when no finger came."""
        while True:
            status = self._run(name, *arguments)
            if status == 0:
                return True
            if status == negative:
                return False
            if status != Confirmation.NO_FINGER:
                self._check(status, name)
            if wait.over() or wait.timeout is None:
                raise NoFingerError(
                    f"no finger on the sensor within {wait.waited():.0f} s", wait.waited()
                )

    def module_enroll(self, timeout: Any = MODULE_TIMEOUT) -> int:
        """Enrolment run by the module (``KelEnroll``): the ID of the new template.
        Worst case: timeout + 8 s."""
        template_id = c_int(0)
        with self._waiting(timeout) as wait:
            self._module_procedure(wait, "KelEnroll", None, byref(template_id))
        return template_id.value

    def module_identify(self, timeout: Any = MODULE_TIMEOUT) -> Optional[int]:
        """Identification run by the module (``KelIdentify``): the template ID, or None when
        nothing matched. Worst case: timeout + 8 s."""
        template_id = c_int(0)
        with self._waiting(timeout) as wait:
            found = self._module_procedure(
                wait, "KelIdentify", Confirmation.NOT_FOUND, byref(template_id)
            )
        return template_id.value if found else None

    def auto_enroll(
        self,
        template_id: Optional[int] = None,
        captures: int = 2,
        stable_light: bool = False,
        timeout: Any = MODULE_TIMEOUT,
    ) -> None:
        """The module's automatic enrolment into template_id (None: the first free slot),
        from ``captures`` placements of the finger. Worst case: timeout + 8 s."""
        slot = NEXT_FREE_SLOT if template_id is None else self._slot(template_id)
        name = "KelAutoLoginStabLight" if stable_light else "KelAutoLogin"
        with self._waiting(timeout) as wait:
            self._module_procedure(wait, name, None, 0, _byte(captures, "captures"), slot, 0)

    def auto_search(
        self,
        buffer: int = 1,
        start: int = 0,
        count: Optional[int] = None,
        timeout: Any = MODULE_TIMEOUT,
    ) -> Optional[Match]:
        """The module captures, extracts and searches by itself: a Match, or None.
        Worst case: timeout + 8 s."""
        _buffer(buffer)
        if count is None:
            count = self.library_size() - self._slot(start, "start")
        found, score = c_int(0), c_int(0)
        arguments = (buffer, *self._slot_range(start, count), byref(found), byref(score))
        with self._waiting(timeout) as wait:
            if not self._module_procedure(wait, "KelAutoSearch", Confirmation.NOT_FOUND,
                                          *arguments):
                return None
        return Match(found.value, score.value)

    # ---- templates and pages up and down -----------------------------------------------------

    def upload_template(self, buffer: int = 1) -> bytes:
        """The template in feature buffer ``buffer``, as the module sends it."""
        data = lowlevel.buffer(TEMPLATE_CAPACITY)
        length = c_int(0)
        self._call("KelUpChar", _buffer(buffer), data, byref(length))
        return bytes(data)[: length.value]

    def download_template(self, template: bytes, buffer: int = 1) -> None:
        """Puts template into feature buffer ``buffer`` (then :meth:`store` or match it)."""
        if not template:
            raise ValueError("an empty template")
        if len(template) > TEMPLATE_CAPACITY:
            raise ValueError(
                f"a template is at most {TEMPLATE_CAPACITY} bytes, not {len(template)}"
            )
        data = lowlevel.buffer_from(template)
        self._call("KelDownChar", _buffer(buffer), data, len(template))

    def info_page(self) -> bytes:
        """The module's 512-byte information page."""
        page = lowlevel.buffer(INFO_PAGE_BYTES)
        self._call("KelReadInfPage", page)
        return bytes(page)

    def read_notepad(self, page: int) -> bytes:
        """The 32 bytes of notepad page ``page``."""
        data = lowlevel.buffer(PAGE_BYTES)
        self._call("KelReadInfo", _page(page), data)
        return bytes(data)

    def write_notepad(self, page: int, data: bytes) -> None:
        """Writes up to 32 bytes to notepad page ``page`` (zero-padded)."""
        if len(data) > PAGE_BYTES:
            raise ValueError(f"a notepad page holds {PAGE_BYTES} bytes, not {len(data)}")
        padded = lowlevel.buffer_from(bytes(data).ljust(PAGE_BYTES, b"\0"))
        self._call("KelWriteInfo", _page(page), padded)

    # ---- images ----------------------------------------------------------------------------

    def upload_image(self) -> Image:
        """The module's image buffer (after :meth:`capture`) as an Image, row 0 on top, of the
        process-wide image size. The serial link carries 4 bits a pixel: values 0x00..0xF0."""
        width, height, size = image_size()
        if width * height > size:
            raise ValueError(f"image size {width} x {height} exceeds the byte size {size}")
        data = lowlevel.buffer(size)
        length = c_int(0)
        self._call("KelUpImage", data, byref(length))
        if length.value < width * height:
            raise HostError(
                Status.RECEIVE,
                f"short image: {length.value} of {width * height} bytes",
                "KelUpImage",
            )
        return Image(width, height, bytes(data)[: width * height])

    def download_image(self, image: Image) -> None:
        """Sends image (of the process-wide image size) into the module's image buffer."""
        width, height, size = image_size()
        if (image.width, image.height) != (width, height):
            raise ValueError(
                f"the library moves {width} x {height} images, not {image.width} x {image.height}"
                " (see morvex.set_image_size)"
            )
        # KelDownImage sends the caller's last row first, taking bitmap-file order; the module
        # must get the rows in the order upload_image delivers them, row 0 first.
        data = lowlevel.buffer_from(_rows_reversed(image.data, width, height))
        self._call("KelDownImage", data, size)

    # ---- settings ----------------------------------------------------------------------------

    def parameters(self) -> Parameters:
        """The module's parameter table."""
        table = lowlevel.buffer(PARAMETER_BYTES)
        self._call("KelReadParTable", table)
        parameters = Parameters.from_bytes(bytes(table))
        self._library_size = parameters.library_size or None
        return parameters

    def write_register(self, register: int, value: int) -> None:
        """Writes a module register (see :class:`~morvex.Register`)."""
        self._call("KelWriteReg", register, value)

    def set_security_level(self, level: int) -> None:
        """The module's security level (how strict a match must be; the module knows which
        levels it has, commonly 1..5)."""
        self._call("KelSetSecurLevel", _byte(level, "level"))

    def set_packet_size(self, packet_size: int) -> None:
        """The serial data packet size, 32..256 bytes, on the module and then on this handle."""
        self._call("KelSetPacketSize", _packet_size_code(packet_size))

    def set_baud(self, baud: int) -> None:
        """The module's serial speed; reopen the port at that speed afterwards."""
        self._call("KelSetBaud", _baud_multiplier(baud))

    def set_password(self, password: Password) -> None:
        """Gives the module a new password (4 bytes, or a 32-bit number, most significant
        byte first); it asks for it at every open from then on (0: none)."""
        self._call("KelSetPwd", lowlevel.buffer_from(password_bytes(password)))

    def verify_password(self, password: Password) -> None:
        """Raises ModuleError (code 0x13) for a wrong password."""
        self._call("KelVfyPwd", lowlevel.buffer_from(password_bytes(password)))

    def set_address(self, address: int) -> None:
        """Gives the module a new address; this object uses it from then on."""
        new = _check_address(address).to_bytes(4, "big")
        self._call("KelSetChipAddr", lowlevel.buffer_from(new))
        self.address = address

    def mark(self) -> bytes:
        """The module's 32-byte mark."""
        data = lowlevel.buffer(PAGE_BYTES)
        self._call("KelGetMark", data)
        return bytes(data)

    def self_test(self) -> bytes:
        """The module's 3-byte self-test record."""
        record = lowlevel.buffer(SELF_TEST_BYTES)
        self._call("KelSelfTest", record)
        return bytes(record)

    def echo(self, timeout: Any = MODULE_TIMEOUT) -> None:
        """Raises unless the module answers: first its parameter table (at most 8 s when
        nothing answers), then the echo command, which waits for the sensor. Worst case:
        timeout + 8 s."""
        with self._waiting(timeout):
            self.parameters()
            self._call("KelGetEcho")

    def light(self, on: bool, timeout: Any = MODULE_TIMEOUT) -> None:
        """Switches the sensor light (the module answers once the sensor did). Worst case:
        timeout + 8 s."""
        with self._waiting(timeout):
            self._call("KelOpenLED" if on else "KelCloseLED")

    def standby(self) -> None:
        """Sends the module to sleep until it is woken (on most modules by a finger)."""
        self._call("KelEnterStandBy")

    # ---- firmware ----------------------------------------------------------------------------

    def download_firmware(
        self,
        data: bytes,
        target: int = 0,
        option: int = 0,
        progress: Progress = None,
        acknowledged: bool = False,
    ) -> None:
        """Downloads data to address target in the module; blocks for the whole download (at
        least 5 s on a serial link). progress(position) receives positions 0..100 in order, on
        this thread (on Windows also the window handle of a progress bar, as an int).
        acknowledged: the module's download command that acknowledges every 4096 bytes.
        An exception raised by progress is raised again once the download has ended."""
        if not data:
            raise ValueError("no firmware data")
        name = "KelDownElfDataX" if acknowledged else "KelDownElfData"
        payload = lowlevel.buffer_from(data)
        failures: List[BaseException] = []
        reported: List[int] = []

        def on_position(position: int) -> None:
            if failures or (reported and position == reported[-1]):
                return
            reported.append(position)
            try:
                progress(position)  # type: ignore[operator]
            except BaseException as error:  # carried past the C frames
                failures.append(error)

        with contextlib.ExitStack() as stack:
            if progress is None:
                receiver: Any = None
            elif isinstance(progress, int) and not isinstance(progress, bool):
                if not WINDOWS:
                    raise TypeError("progress is a callable (a window handle on Windows only)")
                receiver = ctypes.c_void_p(progress)
            elif not callable(progress):
                raise TypeError("progress is a callable")
            elif WINDOWS:
                from ._windows_progress import progress_window

                receiver = ctypes.c_void_p(stack.enter_context(progress_window(on_position)))
            else:
                structure, callback = lowlevel.progress_receiver(on_position)
                stack.callback(lambda: (structure, callback))  # alive until the call returned
                receiver = ctypes.cast(ctypes.pointer(structure), ctypes.c_void_p)
            if progress is not None and not isinstance(progress, int):
                on_position(0)  # the library's first report comes after the first packet
            status = self._run(name, target, payload, len(data), option, receiver)
        if failures:
            raise failures[0]
        self._check(status, name)

    def burn_code(self, code: bytes, mode: int = 0) -> None:
        """Burns a code image (the module's mode); no progress."""
        if not code:
            raise ValueError("no code")
        # The library byte-swaps the buffer in place: give it a copy.
        self._call("KelBurnCode", mode, lowlevel.buffer_from(code), len(code))

    # ---- raw -------------------------------------------------------------------------------

    def exchange(self, frame: bytes, want_reply: bool = True) -> bytes:
        """Writes a caller-framed packet unchanged; returns the answer's data after its code."""
        if not 2 < len(frame) <= FRAME_LIMIT:
            raise ValueError(f"a frame is 3..{FRAME_LIMIT} bytes, not {len(frame)}")
        reply = lowlevel.buffer(REPLY_BYTES)
        length = c_int(0)
        framed = lowlevel.buffer_from(frame)
        wanted = 1 if want_reply else 0
        status = self._run("Kel_SB", framed, len(frame), reply, byref(length), wanted)
        self._check(status, "Kel_SB")
        return bytes(reply)[: length.value]


def _baud_multiplier(baud: int) -> int:
    multiplier, rest = divmod(baud, BAUD_UNIT)
    if rest or not 1 <= multiplier <= 12:
        raise ValueError(f"baud must be 9600 x 1..12, not {baud}")
    return multiplier



# ---- process-wide ----------------------------------------------------------------------------


def usb_count() -> int:
    """Modules behind the maker's USB driver (always 0 on Linux)."""
    count = c_int(0)
    native().KelGetUSBDevNum(byref(count))
    return count.value


def disk_count() -> int:
    """Mass-storage modules."""
    count = c_int(0)
    native().KelGetUDiskNum(byref(count))
    return count.value


def image_size() -> "tuple[int, int, int]":
    """The process-wide image width, height and byte size."""
    width, height, size = c_int(0), c_int(0), c_int(0)
    check(native().KelGetImgSize(byref(width), byref(height), byref(size)), "KelGetImgSize")
    return width.value, height.value, size.value


def set_image_size(width: int, height: int, byte_size: Optional[int] = None) -> None:
    """Sets the process-wide image size (for every module of the process)."""
    native().KelSetImgSize(width, height, width * height if byte_size is None else byte_size)


def trace(send: bool = True, receive: bool = True) -> None:
    """Process-wide packet trace (on Linux to stderr)."""
    native().KelEnableTestMsg(1 if send else 0, 1 if receive else 0)


def save_bmp(image: Image, path: "Union[str, os.PathLike[str]]") -> None:
    """Writes image as the library's grey bitmap (viewers show row 0 on top)."""
    width, height, _ = image_size()
    if (image.width, image.height) != (width, height):
        raise ValueError(f"the library writes {width} x {height} bitmaps")
    status = native().KelImgData2BMP(lowlevel.buffer_from(image.data), os.fsencode(path))
    check(status, "KelImgData2BMP")


BITMAP_HEADER_BYTES = 1078


def bitmap(image: Image) -> bytes:
    """The library's grey bitmap file of a 256 x 288 image, in memory (row 0 shown on top)."""
    if (image.width, image.height) != (DEFAULT_WIDTH, DEFAULT_HEIGHT):
        raise ValueError(f"the library builds {DEFAULT_WIDTH} x {DEFAULT_HEIGHT} bitmaps only")
    library = native()
    capacity = c_int(0)
    library.KelFingerData2BMPData(None, None, byref(capacity))
    output = lowlevel.buffer(capacity.value)
    library.KelFingerData2BMPData(lowlevel.buffer_from(image.data), output, None)
    return bytes(output)[: BITMAP_HEADER_BYTES + len(image.data)]


def load_bmp(path: "Union[str, os.PathLike[str]]") -> Image:
    """Reads a bitmap the library wrote back into an Image, row 0 on top."""
    width, height, size = image_size()
    data = lowlevel.buffer(size)
    length = c_int(0)
    status = native().KelGetImgDataFromBMP(None, os.fsencode(path), data, byref(length))
    check(status, "KelGetImgDataFromBMP")
    # The file keeps the last row first.
    return Image(width, height, _rows_reversed(bytes(data)[: width * height], width, height))


__all__ = [
    "MODULE_TIMEOUT",
    "Match",
    "Module",
    "Parameters",
    "bitmap",
    "disk_count",
    "error_for",
    "image_size",
    "load_bmp",
    "password_bytes",
    "save_bmp",
    "set_image_size",
    "trace",
    "usb_count",
]
