"""The morvex.testing plugin: its options reach morvex-sim, and the simulator always stops."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import morvex
from morvex.simulator import Simulator

def took(call):
    start = time.monotonic()
    call()
    return time.monotonic() - start


# (options, what the module then shows)
OPTION_CASES = [
    (dict(library_size=50), lambda m: m.parameters().library_size == 50),
    (dict(seed=0xBEEF), lambda m: m.mark()[28:32] == (0xBEEF).to_bytes(4, "big")),
    (dict(address=0x01020304), lambda m: m.parameters().address == 0x01020304),
    (dict(baud=115200), lambda m: m.parameters().baud == 115200),
    (dict(password=0xCAFE), lambda m: m.template_count() == 0),
    # 512 bytes and their packets take at least 90 ms at 57600 bit/s on a paced line.
    (dict(pace=True), lambda m: took(m.info_page) >= 0.09),
    (dict(finger=1, finger_delay=400), lambda m: not m.capture()),
    (dict(fault="refuse", refuse=0x19, fault_skip=1),
     lambda m: m.template_count() == 0 and pytest.raises(morvex.ModuleError, m.echo)),
]


@pytest.mark.parametrize("options, shows", OPTION_CASES, ids=[str(o) for o, _ in OPTION_CASES])
def test_options_reach_the_simulator(morvex_sim_factory, options, shows):
    simulator = morvex_sim_factory(**options)
    with simulator.open() as module:
        assert shows(module)


def test_the_finger_changes_while_the_simulator_runs(morvex_sim, morvex_module):
    assert not morvex_module.capture()
    morvex_sim.finger = 5
    assert morvex_module.capture()


def test_a_bad_option_fails_the_start_with_the_simulators_words():
    with pytest.raises(RuntimeError, match="bad value for --library-size: 0"):
        Simulator(library_size=0, program=os.environ.get("MORVEX_SIM")).start()


def test_the_simulator_stops_when_its_test_fails(tmp_path):
    pid_file = tmp_path / "pid"
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(f"""
        def test_fails(morvex_sim):
            open({str(pid_file)!r}, "w").write(str(morvex_sim.pid))
            raise RuntimeError("the test's own failure")
    """))
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
        capture_output=True, text=True, timeout=60, cwd=tmp_path,
    )
    assert "1 failed" in run.stdout, run.stdout + run.stderr
    pid = int(pid_file.read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
