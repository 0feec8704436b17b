"""An open module and the calls that open one."""

from __future__ import annotations

import contextlib
import ctypes
import os
import re
import sys
import threading
import time
from ctypes import byref, c_int
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Set, Union

from . import lowlevel
from ._native import native
from ._serial_path import mapped_path, port_lock
from ._status import check, error_for, status_text
from .constants import (
    ANY_ADDRESS,
    BAUD_UNIT,
    INFO_PAGE_BYTES,
    PACKET_SIZES,
    PAGE_BYTES,
    SERIAL_PORTS,
    TEMPLATE_CAPACITY,
    Confirmation,
    LinkType,
    Status,
)
from .errors import HostError, OpenError
from .image import DEFAULT_HEIGHT, DEFAULT_WIDTH, Image

Password = Union[int, bytes]
Progress = Union[Callable[[int], None], int, None]

WINDOWS = sys.platform == "win32"
PASSWORD_BYTES = 4
INDEX_PAGE_SLOTS = 8 * PAGE_BYTES
NEXT_FREE_SLOT = 0xFFFF  # automatic enrolment picks the first free slot
SELF_TEST_BYTES = 3
PARAMETER_BYTES = 16


@dataclass(frozen=True)
class Match:
    """Where a search found the finger, and how well it matched (0..1000 on the module)."""

    template_id: int
    score: int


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


def _page(page: int) -> int:
    if not 0 <= page <= 0xFF:
        raise ValueError(f"page {page} outside 0..255")
    return page


class Module:
    """One open module. Use it as a context manager, or call :meth:`close`.

    Calls raise :class:`~morvex.ModuleError` when the module refuses (with its ``code``) and
    :class:`~morvex.HostError` when the host side fails. Calls on one module from several
    threads take turns (a lock); two modules may be used from two threads at once.
    """

    def __init__(
        self,
        handle: int,
        link_type: LinkType,
        address: int = ANY_ADDRESS,
        description: str = "",
        library: Optional[ctypes.CDLL] = None,
    ) -> None:
        self._handle: Optional[int] = handle
        self._library = library if library is not None else native()
        self._lock = threading.RLock()
        self.link_type = LinkType(link_type)
        self.address = _check_address(address)
        self.description = description

    # ---- life ----------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._handle is None

    @property
    def handle(self) -> int:
        """The raw handle, for the calls of :mod:`morvex.lowlevel`."""
        if self._handle is None:
            raise ValueError("the module is closed")
        return self._handle

    def close(self) -> None:
        """Releases the handle; closing twice does nothing."""
        with self._lock:
            if self._handle is not None:
                handle, self._handle = self._handle, None
                self._library.KelCloseDeviceEx(handle)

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

    def _run(self, name: str, *arguments: Any) -> int:
        """Calls name(handle, address, *arguments) and returns its status unchecked."""
        with self._lock:
            return int(getattr(self._library, name)(self.handle, self.address, *arguments))

    def _call(self, name: str, *arguments: Any) -> None:
        check(self._run(name, *arguments), name)

    def _answered(self, name: str, negative: int, *arguments: Any) -> bool:
        """Runs name: True on 0, False on the code that says "no" (no finger, no match),
        raises on any other status."""
        status = self._run(name, *arguments)
        if status == negative:
            return False
        check(status, name)
        return True

    # ---- capture and features ---------------------------------------------------------------

    def capture(self, kind: str = "normal") -> bool:
        """Takes an image into the module's image buffer: True, or False with no finger there.
        kind: "normal", "enroll", "free" or "raw" (the module's capture variants)."""
        names = {
            "normal": "KelGetImage",
            "enroll": "KelGetImage_Enroll",
            "free": "KelGetImageFree",
            "raw": "KelGetRawImage",
        }
        if kind not in names:
            raise ValueError(f"kind must be one of {sorted(names)}")
        return self._answered(names[kind], Confirmation.NO_FINGER)

    def wait_for_finger(
        self,
        timeout: Optional[float] = None,
        poll_interval: float = 0.1,
        cancel: Optional[threading.Event] = None,
        kind: str = "normal",
    ) -> bool:
        """Captures until a finger is there: True; False when timeout (seconds) ran out or the
        cancel event was set (by another thread) first."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if cancel is not None and cancel.is_set():
                return False
            if self.capture(kind):
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False
            if cancel is not None:
                cancel.wait(poll_interval)
            else:
                time.sleep(poll_interval)

    def extract_features(self, buffer: int = 1) -> None:
        """Turns the captured image into features in feature buffer 1..3."""
        self._call("KelGenChar", buffer)

    def binarize_image(self, kind: int = 0) -> None:
        """The module's binarisation of its image (kind as the module defines it)."""
        self._call("KelGenBinImage", kind)

    def match(self) -> Optional[int]:
        """Compares feature buffers 1 and 2: the score, or None when they do not match."""
        score = c_int(0)
        matched = self._answered("KelMatch", Confirmation.NO_MATCH, byref(score))
        return score.value if matched else None

    def merge_features(self) -> None:
        """Merges feature buffers 1 and 2 into one template (then :meth:`store` it)."""
        self._call("KelRegModule")

    # ---- the library ---------------------------------------------------------------------

    def store(self, template_id: int, buffer: int = 1) -> None:
        """Stores feature buffer ``buffer`` as template ``template_id`` of the library."""
        self._call("KelStoreChar", buffer, template_id)

    def load(self, template_id: int, buffer: int = 1) -> None:
        """Loads template ``template_id`` into feature buffer ``buffer``."""
        self._call("KelLoadChar", buffer, template_id)

    def delete(self, template_id: int, count: int = 1) -> None:
        """Deletes count templates from template_id."""
        self._call("KelDelChar", template_id, count)

    def empty(self) -> None:
        """Deletes every template."""
        self._call("KelEmpty")

    def template_count(self) -> int:
        """How many templates the library holds."""
        count = c_int(0)
        self._call("KelTemplateNum", byref(count))
        return count.value

    def search(
        self,
        buffer: int = 1,
        start: int = 0,
        count: Optional[int] = None,
        method: str = "normal",
    ) -> Optional[Match]:
        """Searches templates start..start+count-1 (count: the whole library by default) for
        the features in buffer: a Match, or None when none matches.
        method: "normal", "fast" or "report" (the module's search variants)."""
        names = {"normal": "KelSearch", "fast": "KelHighSpeedSearch", "report": "KelSearchResBack"}
        if method not in names:
            raise ValueError(f"method must be one of {sorted(names)}")
        if count is None:
            count = self.parameters().library_size
        found, score = c_int(0), c_int(0)
        arguments = (buffer, start, count, byref(found), byref(score))
        if not self._answered(names[method], Confirmation.NOT_FOUND, *arguments):
            return None
        return Match(found.value, score.value)

    def index_table(self, pages: Optional[int] = None) -> Set[int]:
        """The IDs of the occupied templates, from the index table's pages (default: as many
        as the library's size needs)."""
        if pages is None:
            size = self.parameters().library_size
            pages = max(1, -(-size // INDEX_PAGE_SLOTS))
        used: Set[int] = set()
        for page in range(pages):
            table = lowlevel.buffer(PAGE_BYTES)
            self._call("KelReadIndexTable", page, table)
            first = page * INDEX_PAGE_SLOTS
            for index, byte in enumerate(table):
                used.update(first + 8 * index + bit for bit in range(8) if byte >> bit & 1)
        return used

    # ---- enrolment and identification by the module itself -----------------------------------

    def enroll(self) -> int:
        """Enrolment run by the module: the ID of the new template."""
        template_id = c_int(0)
        self._call("KelEnroll", byref(template_id))
        return template_id.value

    def identify(self) -> Optional[int]:
        """Identification run by the module: the template ID, or None when nothing matched."""
        template_id = c_int(0)
        if not self._answered("KelIdentify", Confirmation.NOT_FOUND, byref(template_id)):
            return None
        return template_id.value

    def auto_enroll(
        self, template_id: Optional[int] = None, captures: int = 2, stable_light: bool = False
    ) -> None:
        """The module's automatic enrolment into template_id (None: the first free slot),
        from ``captures`` placements of the finger."""
        slot = NEXT_FREE_SLOT if template_id is None else template_id
        name = "KelAutoLoginStabLight" if stable_light else "KelAutoLogin"
        self._call(name, 0, captures, slot, 0)

    def auto_search(
        self, buffer: int = 1, start: int = 0, count: Optional[int] = None
    ) -> Optional[Match]:
        """The module captures, extracts and searches by itself: a Match, or None."""
        if count is None:
            count = self.parameters().library_size
        found, score = c_int(0), c_int(0)
        arguments = (buffer, start, count, byref(found), byref(score))
        if not self._answered("KelAutoSearch", Confirmation.NOT_FOUND, *arguments):
            return None
        return Match(found.value, score.value)

    # ---- templates and pages up and down -----------------------------------------------------

    def upload_template(self, buffer: int = 1) -> bytes:
        """The template in feature buffer ``buffer``, as the module sends it."""
        data = lowlevel.buffer(TEMPLATE_CAPACITY)
        length = c_int(0)
        self._call("KelUpChar", buffer, data, byref(length))
        return bytes(data)[: length.value]

    def download_template(self, template: bytes, buffer: int = 1) -> None:
        """Puts template into feature buffer ``buffer`` (then :meth:`store` or match it)."""
        if not template:
            raise ValueError("an empty template")
        data = lowlevel.buffer_from(template)
        self._call("KelDownChar", buffer, data, len(template))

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
        return Parameters.from_bytes(bytes(table))

    def write_register(self, register: int, value: int) -> None:
        """Writes a module register (see :class:`~morvex.Register`)."""
        self._call("KelWriteReg", register, value)

    def set_security_level(self, level: int) -> None:
        self._call("KelSetSecurLevel", level)

    def set_packet_size(self, packet_size: int) -> None:
        """The serial data packet size, 32..256 bytes, on the module and then on this handle."""
        self._call("KelSetPacketSize", _packet_size_code(packet_size))

    def set_baud(self, baud: int) -> None:
        """The module's serial speed; reopen the port at that speed afterwards."""
        self._call("KelSetBaud", _baud_multiplier(baud))

    def set_password(self, password: Password) -> None:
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

    def echo(self) -> None:
        """Raises unless the module answers."""
        self._call("KelGetEcho")

    def light(self, on: bool) -> None:
        """Switches the sensor light."""
        self._call("KelOpenLED" if on else "KelCloseLED")

    def standby(self) -> None:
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

        def on_position(position: int) -> None:
            if failures:
                return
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
            status = self._run(name, target, payload, len(data), option, receiver)
        if failures:
            raise failures[0]
        check(status, name)

    def burn_code(self, code: bytes, mode: int = 0) -> None:
        """Burns a code image (the module's mode); no progress."""
        if not code:
            raise ValueError("no code")
        # The library byte-swaps the buffer in place: give it a copy.
        self._call("KelBurnCode", mode, lowlevel.buffer_from(code), len(code))

    # ---- raw -------------------------------------------------------------------------------

    def exchange(self, frame: bytes, want_reply: bool = True) -> bytes:
        """Writes a caller-framed packet unchanged; returns the answer's data after its code."""
        reply = lowlevel.buffer(346)
        length = c_int(0)
        with self._lock:
            status = self._library.Kel_SB(
                self.handle,
                self.address,
                lowlevel.buffer_from(frame),
                len(frame),
                reply,
                byref(length),
                1 if want_reply else 0,
            )
        check(status, "Kel_SB")
        return bytes(reply)[: length.value]


# ---- opening ---------------------------------------------------------------------------------


def _baud_multiplier(baud: int) -> int:
    multiplier, rest = divmod(baud, BAUD_UNIT)
    if rest or not 1 <= multiplier <= 12:
        raise ValueError(f"baud must be 9600 x 1..12, not {baud}")
    return multiplier


def _open(
    link: LinkType, port: int, multiplier: int, code: int, index: int, what: str
) -> "tuple[ctypes.CDLL, int]":
    library = native()
    handle = lowlevel.Handle()
    status = library.KelOpenDeviceEx(byref(handle), int(link), port, multiplier, code, index)
    if status != 0 or not handle.value:
        text = f"cannot open {what}: {status_text(status)}"
        raise OpenError(status or Status.SEND, text, "KelOpenDeviceEx")
    return library, handle.value


def _with_password(module: Module, password: Optional[Password]) -> Module:
    if password is not None:
        try:
            module.verify_password(password)
        except BaseException:
            module.close()
            raise
    return module


_COM_NAME = re.compile(r"(?:\\\\\.\\)?COM([0-9]+)", re.IGNORECASE)


def open_serial(
    port: Union[int, str, "os.PathLike[str]"],
    baud: int = 57600,
    packet_size: int = 128,
    address: int = ANY_ADDRESS,
    password: Optional[Password] = None,
) -> Module:
    """Opens a module on a serial port: a number 1..16 (COM1..COM16), "COM3", or on POSIX any
    device path (also whatever MORVEX_COM<n> may name, passed on unchanged). With password,
    verifies it before returning."""
    multiplier = _baud_multiplier(baud)
    code = _packet_size_code(packet_size)
    _check_address(address)
    if isinstance(port, bool):
        raise TypeError("port is a number or a path")
    number: Optional[int] = None
    path: Optional[str] = None
    if isinstance(port, int):
        number = port
    else:
        name = os.fspath(port)
        match = _COM_NAME.fullmatch(name)
        if match:
            number = int(match.group(1))
        elif WINDOWS:
            raise ValueError(f"{name!r} is no COM port name (COM1..COM16)")
        else:
            path = name
    if number is not None and number not in SERIAL_PORTS:
        raise ValueError(f"port {number} outside 1..16")
    with port_lock():
        if path is not None:
            with mapped_path(path) as mapped:
                library, handle = _open(LinkType.COM, mapped, multiplier, code, 0, path)
        else:
            assert number is not None
            library, handle = _open(LinkType.COM, number, multiplier, code, 0, f"COM{number}")
    module = Module(handle, LinkType.COM, address, path or f"COM{number}", library)
    return _with_password(module, password)


def _open_usb_link(link: LinkType, index: int, packet_size: int, address: int,
                   password: Optional[Password], what: str) -> Module:
    library, handle = _open(link, 0, 0, _packet_size_code(packet_size), index, what)
    return _with_password(Module(handle, link, address, what, library), password)


def open_usb(index: int = 0, packet_size: int = 128, address: int = ANY_ADDRESS,
             password: Optional[Password] = None) -> Module:
    """Opens module ``index`` behind the maker's USB driver (Windows only; none on Linux)."""
    return _open_usb_link(LinkType.USB, index, packet_size, address, password,
                          f"USB module {index}")


def open_disk(index: int = 0, packet_size: int = 128, address: int = ANY_ADDRESS,
              password: Optional[Password] = None) -> Module:
    """Opens mass-storage module ``index``."""
    return _open_usb_link(LinkType.UDISK, index, packet_size, address, password,
                          f"mass-storage module {index}")


def auto_open(password: Optional[Password] = None, address: int = ANY_ADDRESS) -> Module:
    """Opens the first module that answers (USB, mass storage, then COM1 at each speed); with
    password, only one that accepts it."""
    library = native()
    handle = lowlevel.Handle()
    link = c_int(-1)
    wire = password_bytes(password) if password is not None else bytes(PASSWORD_BYTES)
    # KelAutoOpen sends its password argument least significant byte first.
    value = int.from_bytes(wire, "little")
    with port_lock():
        status = library.KelAutoOpen(
            byref(handle), byref(link), _check_address(address), value,
            1 if password is not None else 0,
        )
    if status != 0 or not handle.value:
        raise OpenError(status or Status.SEND, f"no module found: {status_text(status)}",
                        "KelAutoOpen")
    kind = LinkType(link.value)
    return Module(handle.value, kind, address, f"{kind.name} (found)", library)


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
    "Match",
    "Module",
    "Parameters",
    "auto_open",
    "bitmap",
    "disk_count",
    "error_for",
    "image_size",
    "load_bmp",
    "open_disk",
    "open_serial",
    "open_usb",
    "password_bytes",
    "save_bmp",
    "set_image_size",
    "trace",
    "usb_count",
]
