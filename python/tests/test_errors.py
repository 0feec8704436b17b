"""Exceptions that survive pickle and copy, and arguments refused before anything is sent."""

import copy
import errno
import pickle

import pytest

import morvex
from morvex import errors
from morvex.module import Module

EXAMPLES = [
    errors.MorvexError("plain"),
    errors.LibraryNotFoundError("cannot load", tried=["here (no such file)"]),
    errors.StatusError(5, "text", "KelX"),
    errors.HostError(-3, "check sum value error", "KelTemplateNum", "answer of the wrong kind"),
    errors.NoAnswerError(-2, "Receive package error", "KelGetEcho",
                         "no answer within 8000 ms at 57600 bit/s"),
    errors.OpenError(-1, "Send package error", "KelOpenDeviceEx", "[Errno 2] cannot open /x",
                     errno.ENOENT, "No such file or directory", "/x"),
    errors.ModuleError(0x0B, "Beyond the library", "KelLoadChar"),
    errors.Cancelled("the wait was cancelled"),
    errors.NoFingerError("no finger on the sensor within 2 s", 2.01),
    errors.SlotError("not done", 1),
    errors.SlotOccupiedError("slot 3 holds a template", 3),
    errors.SlotEmptyError("slot 4 holds no template", 4),
    errors.LibraryFullError("full"),
    errors.AlreadyEnrolledError("enrolled already, in slot 2", 2, 877),
]


def attributes(error):
    found = dict(vars(error), args=error.args, type=type(error), text=str(error))
    if isinstance(error, OSError):
        found.update(errno=error.errno, strerror=error.strerror, filename=error.filename)
    return found


@pytest.mark.parametrize("error", EXAMPLES, ids=lambda e: type(e).__name__)
def test_every_exception_pickles_and_copies_with_its_attributes(error):
    for twin in (pickle.loads(pickle.dumps(error)), copy.copy(error), copy.deepcopy(error)):
        assert attributes(twin) == attributes(error)


def test_every_public_exception_is_in_the_examples():
    public = {value for value in vars(errors).values()
              if isinstance(value, type) and issubclass(value, BaseException)
              and value.__module__ == errors.__name__}
    assert public == {type(error) for error in EXAMPLES}


def test_an_open_error_for_a_path_is_an_os_error_with_errno(tmp_path):
    with pytest.raises(OSError) as raised:
        morvex.open_serial(tmp_path / "gone")
    assert raised.value.errno == errno.ENOENT
    assert pickle.loads(pickle.dumps(raised.value)).errno == errno.ENOENT


class RecordingLibrary:
    """Stands in for the library: records every call, answers 0."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def call(*arguments):
            self.calls.append(name)
            return 0
        return call


ARGUMENTS_OUT_OF_RANGE = [
    ("extract_features", (9,), {}),
    ("extract_features", (0,), {}),
    ("store", (1,), {"buffer": 9}),
    ("store", (70000,), {}),
    ("store", (-1,), {}),
    ("load", (1,), {"buffer": 4}),
    ("search", (), {"buffer": 9, "count": 10}),
    ("search", (), {"start": -1, "count": 10}),
    ("search", (), {"start": 0, "count": -1}),
    ("delete", (0, -1), {}),
    ("delete", (65535, 2), {}),
    ("upload_template", (), {"buffer": 0}),
    ("download_template", (b"x" * 512,), {"buffer": 4}),
    ("read_notepad", (256,), {}),
    ("write_notepad", (-1, b""), {}),
    ("binarize_image", (300,), {}),
    ("auto_search", (), {"buffer": 4, "count": 1}),
    ("auto_enroll", (70000,), {}),
    ("set_security_level", (256,), {}),
    ("exchange", (b"\xef",), {}),
]


@pytest.mark.parametrize("method, arguments, keywords", ARGUMENTS_OUT_OF_RANGE,
                         ids=[f"{m}{a}{k}" for m, a, k in ARGUMENTS_OUT_OF_RANGE])
def test_arguments_out_of_range_are_refused_before_anything_is_sent(method, arguments,
                                                                     keywords):
    library = RecordingLibrary()
    module = Module(1, morvex.LinkType.COM, library=library)
    with pytest.raises(ValueError):
        getattr(module, method)(*arguments, **keywords)
    assert library.calls == []


@pytest.mark.morvex_sim(library_size=10)
def test_slots_beyond_a_known_library_are_refused_before_sending(morvex_module):
    with pytest.raises(morvex.ModuleError):
        morvex_module.store(10)  # the size is not known yet: the module refuses
    assert morvex_module.library_size() == 10
    with pytest.raises(ValueError, match=r"outside 0\.\.9"):
        morvex_module.store(10)
    with pytest.raises(ValueError, match=r"outside 0\.\.9"):
        morvex_module.load(50)


def refuse_in_a_worker():
    raise errors.ModuleError(0x0B, "Beyond the library", "KelLoadChar")


def test_a_refusal_in_a_worker_process_reaches_the_parent_as_itself():
    from concurrent.futures import ProcessPoolExecutor

    with ProcessPoolExecutor(max_workers=1) as pool:
        with pytest.raises(errors.ModuleError) as raised:
            pool.submit(refuse_in_a_worker).result(timeout=60)
    assert (raised.value.code, raised.value.function) == (0x0B, "KelLoadChar")
