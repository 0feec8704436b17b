"""The high-level API against morvex-sim, through the package's own fixtures."""

import errno
import os
import threading
import time

import pytest

import morvex
from morvex import Confirmation, HostError, ModuleError, NoAnswerError, OpenError

FINGER = 3
OTHER_FINGER = 7


def enrol(module, template_id, buffer_pair=(1, 2)):
    for buffer in buffer_pair:
        assert module.wait_for_finger(timeout=10)
        module.extract_features(buffer)
    module.merge_features()
    module.store(template_id)


# ---- opening ---------------------------------------------------------------------------------


def test_open_by_path_leaves_the_environment_as_it_was(morvex_sim, monkeypatch):
    monkeypatch.setenv("MORVEX_COM16", "/dev/null-before")
    before = dict(os.environ)
    with morvex.open_serial(morvex_sim.path) as module:
        assert module.parameters().library_size == 1000
        assert dict(os.environ) == before
    assert module.closed
    monkeypatch.delenv("MORVEX_COM16")
    with morvex.open_serial(morvex_sim.path):
        assert "MORVEX_COM16" not in os.environ


def test_opens_by_path_from_many_threads_each_reach_their_own_module(morvex_sim_factory):
    seeds = [101, 202, 303]
    simulators = [morvex_sim_factory(seed=seed) for seed in seeds]
    reached = []
    errors = []

    def open_and_ask(simulator, seed):
        try:
            for _ in range(5):
                with morvex.open_serial(simulator.path) as module:
                    reached.append((seed, int.from_bytes(module.mark()[28:32], "big")))
        except Exception as error:  # shown by the assertion below
            errors.append(error)

    threads = [threading.Thread(target=open_and_ask, args=pair) for pair in zip(simulators, seeds)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(reached) == 15
    assert all(seed == mark_seed for seed, mark_seed in reached)


def test_a_missing_path_raises_open_error_naming_it(tmp_path):
    missing = str(tmp_path / "no-such-line")
    with pytest.raises(OpenError) as raised:
        morvex.open_serial(missing)
    assert raised.value.status == morvex.Status.SEND
    assert missing in str(raised.value)
    assert "MORVEX_COM16" not in os.environ


def test_open_errors_say_why_as_the_system_does(tmp_path, morvex_sim):
    regular = tmp_path / "file"
    regular.write_text("not a line")
    cases = [
        (str(tmp_path / "missing"), errno.ENOENT, "No such file or directory"),
        (str(regular), errno.ENOTTY, "not a serial device"),
        ("/dev/null", errno.ENOTTY, "not a serial device"),
    ]
    with morvex_sim.open():
        cases.append((morvex_sim.path, errno.EBUSY, "another process holds the line"))
        for path, number, words in cases:
            with pytest.raises(OSError) as raised:
                morvex.open_serial(path)
            error = raised.value
            assert isinstance(error, OpenError)
            assert (error.errno, error.filename) == (number, path)
            assert error.strerror == os.strerror(number)
            assert str(error) .startswith(f"[Errno {number}] cannot open {path}: ")
            assert words in str(error)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(port=0), "outside 1..16"),
        (dict(port=17), "outside 1..16"),
        (dict(port="COM1", baud=50000), "9600"),
        (dict(port="COM1", packet_size=100), "packet_size"),
        (dict(port="COM1", address=1 << 32), "32 bits"),
    ],
)
def test_bad_open_arguments_are_refused_before_opening(arguments, message):
    with pytest.raises(ValueError, match=message):
        morvex.open_serial(**arguments)


@pytest.mark.morvex_sim(password=0x1234ABCD)
def test_the_password_is_verified_on_open(morvex_sim):
    with morvex.open_serial(morvex_sim.path, password=0x1234ABCD) as module:
        assert module.template_count() == 0
    with pytest.raises(ModuleError) as raised:
        morvex.open_serial(morvex_sim.path, password=0x1234ABCE)
    assert raised.value.code == Confirmation.WRONG_PASSWORD
    # The refused open released its port: another open gets it.
    with morvex.open_serial(morvex_sim.path, password=b"\x12\x34\xab\xcd"):
        pass


def test_a_network_port_name_reaches_the_library_unchanged(monkeypatch):
    seen = {}
    real_open = morvex.opening._open

    def recording_open(link, port, *rest):
        seen["value"] = os.environ.get(f"MORVEX_COM{port}")
        return real_open(link, port, *rest)

    monkeypatch.setattr(morvex.opening, "_open", recording_open)
    name = "tcp://127.0.0.1:1"
    with pytest.raises(OpenError, match=name):
        morvex.open_serial(name)
    assert seen["value"] == name


@pytest.mark.morvex_sim(password=0x1234ABCD)
def test_auto_open_finds_com1_with_its_password(morvex_sim, monkeypatch):
    monkeypatch.setenv("MORVEX_COM1", morvex_sim.path)
    with morvex.auto_open(password=0x1234ABCD) as module:
        assert module.link_type == morvex.LinkType.COM
        assert module.template_count() == 0


def test_no_usb_driver_on_linux():
    assert morvex.usb_count() == 0
    with pytest.raises(OpenError, match="USB module 0"):
        morvex.open_usb(0)


def test_a_closed_module_refuses_calls(morvex_module):
    morvex_module.close()
    morvex_module.close()
    with pytest.raises(ValueError, match="closed"):
        morvex_module.template_count()


# ---- enrol and verify ------------------------------------------------------------------------


@pytest.mark.morvex_sim(finger=FINGER)
def test_enrol_then_verify_and_reject_another_finger(morvex_sim, morvex_module):
    enrol(morvex_module, 4)
    assert morvex_module.template_count() == 1
    assert morvex_module.index_table() == {4}

    assert morvex_module.wait_for_finger(timeout=10)
    morvex_module.extract_features(1)
    found = morvex_module.search()
    assert found is not None and found.template_id == 4 and found.score > 100

    morvex_sim.finger = OTHER_FINGER
    assert morvex_module.wait_for_finger(timeout=10)
    morvex_module.extract_features(1)
    assert morvex_module.search() is None
    morvex_module.load(4, buffer=2)
    assert morvex_module.match() is None


# The module's automatic enrolment captures twice without waiting for a lift in between.
@pytest.mark.morvex_sim(finger=FINGER, finger_stays=True)
def test_the_modules_own_enrolment_and_identification(morvex_module):
    first = morvex_module.module_enroll()
    assert morvex_module.index_table() == {first}
    assert morvex_module.module_identify() == first
    morvex_module.delete(first)
    assert morvex_module.module_identify() is None
    morvex_module.auto_enroll(template_id=9)
    found = morvex_module.auto_search()
    assert found is not None and found.template_id == 9


def test_no_finger_is_an_answer_not_an_error(morvex_module):
    assert morvex_module.capture() is False
    assert morvex_module.wait_for_finger(timeout=0.3, poll_interval=0.05) is False
    cancel = threading.Event()
    cancel.set()
    assert morvex_module.wait_for_finger(cancel=cancel) is False


def test_another_thread_cancels_a_wait_for_the_finger(morvex_module):
    cancel = threading.Event()
    timer = threading.Timer(0.3, cancel.set)
    timer.start()
    start = time.monotonic()
    try:
        assert morvex_module.wait_for_finger(cancel=cancel) is False
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5


# ---- round trips -----------------------------------------------------------------------------


@pytest.mark.morvex_sim(finger=FINGER)
def test_a_template_goes_up_and_down_unchanged(morvex_module):
    assert morvex_module.wait_for_finger(timeout=10)
    morvex_module.extract_features(1)
    template = morvex_module.upload_template(1)
    assert len(template) == 512

    morvex_module.empty()
    morvex_module.download_template(template, buffer=2)
    assert morvex_module.upload_template(2) == template
    morvex_module.store(11, buffer=2)
    assert morvex_module.wait_for_finger(timeout=10)
    morvex_module.extract_features(1)
    found = morvex_module.search()
    assert found is not None and found.template_id == 11


def test_an_image_round_trip_keeps_row_0_on_top(morvex_module, pillow, numpy):
    width, height, _ = morvex.image_size()
    # A band in the top rows; on the serial link pixels carry their high 4 bits only.
    pixels = bytearray(0x30 for _ in range(width * height))
    pixels[: 10 * width] = bytes([0xF0]) * (10 * width)
    for x in range(width):
        pixels[20 * width + x] = x & 0xF0
    sent = morvex.Image(width, height, bytes(pixels))
    morvex_module.download_image(sent)
    received = morvex_module.upload_image()
    assert received == sent

    picture = received.to_pillow()
    assert picture.size == (width, height) and picture.mode == "L"
    assert picture.getpixel((5, 0)) == 0xF0 and picture.getpixel((5, height - 1)) == 0x30
    assert picture.getpixel((0x47, 20)) == 0x40
    array = received.to_numpy()
    assert array.shape == (height, width) and array[0, 0] == 0xF0 and array[-1, 0] == 0x30


@pytest.mark.morvex_sim(finger=FINGER)
def test_a_captured_image_matches_the_librarys_bitmap(morvex_module, tmp_path, pillow):
    assert morvex_module.wait_for_finger(timeout=10)
    image = morvex_module.upload_image()
    path = tmp_path / "finger.bmp"
    morvex.save_bmp(image, path)
    # The library's bitmap shows row 0 at the top; Pillow reads it so.
    assert pillow.open(path).convert("L").tobytes() == image.data
    assert morvex.load_bmp(path) == image
    assert morvex.bitmap(image) == path.read_bytes()
    assert morvex.Image.from_pillow(image.to_pillow()) == image


def test_notepad_pages_round_trip(morvex_module):
    morvex_module.write_notepad(3, b"hello")
    assert morvex_module.read_notepad(3) == b"hello".ljust(32, b"\0")
    with pytest.raises(ModuleError) as raised:
        morvex_module.read_notepad(99)
    assert raised.value.code == Confirmation.NO_SUCH_PAGE
    with pytest.raises(ValueError):
        morvex_module.write_notepad(0, bytes(33))


# ---- firmware --------------------------------------------------------------------------------


def test_a_firmware_download_reports_progress(morvex_sim_factory, tmp_path):
    arrived = tmp_path / "firmware"
    simulator = morvex_sim_factory(firmware_file=arrived)
    data = bytes(range(256)) * 24
    positions = []
    with simulator.open() as module:
        module.download_firmware(data, target=0x8000, progress=positions.append)
    assert arrived.read_bytes() == data
    assert positions == sorted(positions) and len(positions) > 10
    assert positions[0] == 0 and positions[-1] == 100
    assert len(set(positions)) == len(positions) and all(0 <= p <= 100 for p in positions)


def test_progress_must_be_callable(morvex_module):
    with pytest.raises(TypeError):
        morvex_module.download_firmware(bytes(16), progress=12345)


def test_an_exception_from_progress_comes_back_after_the_download(morvex_module):
    def broken(position):
        raise KeyError(position)

    with pytest.raises(KeyError):
        morvex_module.download_firmware(bytes(1024), progress=broken)
    assert morvex_module.template_count() == 0  # the link is still in step


# ---- refusals and failures -------------------------------------------------------------------


@pytest.mark.morvex_sim(refuse=0x0B)
def test_a_refusal_raises_with_its_code_and_text(morvex_module):
    with pytest.raises(ModuleError) as raised:
        morvex_module.template_count()
    error = raised.value
    assert error.code == 0x0B and error.status == 0x0B
    assert error.function == "KelTemplateNum"
    assert error.text == morvex.status_text(0x0B) and error.text
    assert not isinstance(error, HostError)


@pytest.mark.morvex_sim(library_size=10)
def test_a_slot_beyond_the_library_is_refused(morvex_module):
    with pytest.raises(ModuleError) as raised:
        morvex_module.load(50)
    assert raised.value.code == 0x0C


# Time limit of the call (s): the serial link waits once for the packet header.
SILENT_CALLS = [
    ("verify_password", (0,), 1.0),
    ("template_count", (), 8.0),
]


@pytest.mark.morvex_sim(fault="no-answer")
@pytest.mark.parametrize("method, arguments, limit", SILENT_CALLS)
def test_a_silent_module_raises_within_the_time_limit(morvex_module, method, arguments, limit):
    start = time.monotonic()
    with pytest.raises(NoAnswerError) as raised:
        getattr(morvex_module, method)(*arguments)
    elapsed = time.monotonic() - start
    assert raised.value.status == morvex.Status.RECEIVE
    assert isinstance(raised.value, TimeoutError) and isinstance(raised.value, HostError)
    assert f"no answer within {int(limit * 1000)} ms at 57600 bit/s" in str(raised.value)
    # Twice the limit and a byte's read time-out at most (header, then the rest), with slack.
    assert limit * 0.9 <= elapsed <= 2 * limit + 1.5


@pytest.mark.morvex_sim(fault="wrong-identifier", fault_count=1)
def test_a_wrong_answer_is_a_host_error_in_the_packages_words(morvex_module):
    with pytest.raises(HostError) as raised:
        morvex_module.template_count()
    error = raised.value
    assert error.status == morvex.Status.IDENTIFIER
    assert error.text == morvex.status_text(-3)  # the library's misleading "check sum" text
    assert "answer of the wrong kind" in str(error) and "check sum" not in str(error)
    assert morvex_module.template_count() == 0


def frame(address, payload):
    """A command packet framed by hand: header, address, identifier, length, payload, sum."""
    body = bytes([morvex.PacketId.COMMAND]) + (len(payload) + 2).to_bytes(2, "big") + payload
    return b"\xef\x01" + address.to_bytes(4, "big") + body + (sum(body) & 0xFFFF).to_bytes(2, "big")


def test_a_raw_exchange_returns_the_answers_data(morvex_module):
    notepad = bytes(range(32))
    morvex_module.write_notepad(2, notepad)
    assert morvex_module.exchange(frame(morvex.ANY_ADDRESS, b"\x19\x02")) == notepad
    with pytest.raises(ModuleError) as raised:
        morvex_module.exchange(frame(morvex.ANY_ADDRESS, b"\x19\x63"))
    assert raised.value.code == Confirmation.NO_SUCH_PAGE
