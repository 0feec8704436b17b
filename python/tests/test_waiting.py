"""Waits against a module that has gone silent: deadlines, Ctrl-C, cancel() and close().

The bounds here are the documented worst cases with generous room for a busy machine; they
are real time because the subject is the real library's real waits."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import morvex
from morvex import Cancelled, NoAnswerError

TIMEOUT = 2
GRACE = 8  # the documented worst case is timeout + 8 s
SLACK = 4


def elapsed(call):
    start = time.monotonic()
    try:
        call()
    except BaseException as error:
        return time.monotonic() - start, error
    return time.monotonic() - start, None


@pytest.mark.morvex_sim(fault="no-answer")
@pytest.mark.parametrize("method", ["wait_for_finger", "echo"])
def test_a_silent_module_ends_a_wait_within_its_worst_case(morvex_module, method):
    took, error = elapsed(lambda: getattr(morvex_module, method)(timeout=TIMEOUT))
    assert isinstance(error, NoAnswerError), error
    assert took <= TIMEOUT + GRACE + SLACK
    # The module was asked whether it answers at all, not for its sensor's 160 s wait.
    assert error.function == "KelReadParTable"


# The module answers the check, then falls silent: the sensor's own 160 s wait is cut short.
@pytest.mark.morvex_sim(fault="no-answer", fault_skip=1)
@pytest.mark.parametrize("method", ["wait_for_finger", "echo"])
def test_a_module_silent_after_the_check_ends_the_wait_at_the_deadline(morvex_module, method):
    took, error = elapsed(lambda: getattr(morvex_module, method)(timeout=TIMEOUT))
    assert isinstance(error, NoAnswerError), error
    assert TIMEOUT <= took <= TIMEOUT + GRACE + SLACK
    assert f"within the timeout of {TIMEOUT} s" in str(error)


@pytest.mark.morvex_sim(fault="no-answer")
def test_close_from_another_thread_ends_a_finger_wait_at_once(morvex_module):
    closer = threading.Timer(0.3, morvex_module.close)
    closer.start()
    took, error = elapsed(lambda: morvex_module.wait_for_finger(timeout=None))
    assert isinstance(error, Cancelled), error
    assert took < 0.3 + 2
    closer.join(timeout=2)
    assert not closer.is_alive() and morvex_module.closed


@pytest.mark.morvex_sim(fault="no-answer")
def test_cancel_ends_a_finger_wait_with_cancelled(morvex_module):
    threading.Timer(0.3, morvex_module.cancel).start()
    took, error = elapsed(lambda: morvex_module.wait_for_finger(timeout=None))
    assert isinstance(error, Cancelled) and "cancelled" in str(error)
    assert took < 0.3 + 2


def test_cancel_without_a_wait_leaves_the_next_wait_alone(morvex_module):
    morvex_module.cancel()
    assert morvex_module.wait_for_finger(timeout=0.2) is False


@pytest.mark.morvex_sim(fault="no-answer", fault_count=1)
def test_the_call_after_a_given_up_one_waits_for_its_end_and_gets_its_own_answer(
    morvex_module,
):
    threading.Timer(0.3, morvex_module.cancel).start()
    with pytest.raises(Cancelled):
        morvex_module.wait_for_finger(timeout=None)
    # The given-up check runs on to its limit; the next command comes after it.
    assert morvex_module.template_count() == 0
    assert morvex_module.parameters().library_size == 1000


def test_the_module_timeout_is_the_default_and_none_overrides_it(morvex_sim):
    with morvex_sim.open(timeout=0.2) as module:
        assert module.timeout == 0.2
        assert module.wait_for_finger() is False
        cancel = threading.Event()
        threading.Timer(0.5, cancel.set).start()
        took, result = elapsed(lambda: module.wait_for_finger(timeout=None, cancel=cancel))
        assert result is None and took >= 0.5


def test_a_bad_timeout_is_refused(morvex_module):
    for bad in (-1, "2", True):
        with pytest.raises(ValueError, match="timeout"):
            morvex_module.wait_for_finger(timeout=bad)


CHILD = textwrap.dedent("""
    import sys, time, morvex
    module = morvex.open_serial(sys.argv[1])
    print("waiting", flush=True)
    start = time.monotonic()
    try:
        module.wait_for_finger(timeout=60)
    except KeyboardInterrupt:
        print(f"interrupted after {time.monotonic() - start:.2f}", flush=True)
""")


@pytest.mark.parametrize("fault", ["no-answer", "none"])
def test_ctrl_c_during_a_finger_wait_raises_keyboard_interrupt_at_once(
    morvex_sim_factory, tmp_path, fault
):
    simulator = morvex_sim_factory(fault=fault)
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    child = subprocess.Popen([sys.executable, str(script), simulator.path],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.5)  # inside the wait: the check that the module answers, or the polls
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        took = time.monotonic() - sent
        assert line.startswith("interrupted after"), line
        assert took < 1.5
        assert child.wait(timeout=10) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
