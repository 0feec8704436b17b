"""The morvex.testing plugin: its options reach morvex-sim, and the simulator always stops."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import inspect
import re
import signal

import morvex
from morvex.simulator import OPTIONS, Simulator, find_program


def run_inner_pytest(directory, environment=None, timeout=60):
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(directory)],
        capture_output=True, text=True, timeout=timeout, cwd=directory,
        env=environment,
    )


def gone(pid):
    """True once pid has ended (a zombie nobody reaped counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True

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
    run = run_inner_pytest(tmp_path)
    assert "1 failed" in run.stdout, run.stdout + run.stderr
    pid = int(pid_file.read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)


def help_options():
    text = subprocess.run([find_program(), "--help"], capture_output=True, text=True,
                          check=True).stdout
    listed = set(re.findall(r"^\s+(?:-\w, )?(--[a-z][a-z-]*)", text, re.MULTILINE))
    return listed - {"--help", "--version"}


def test_the_simulator_takes_every_option_of_morvex_sim_help():
    taken = {option for _, option, _ in OPTIONS} | {"--finger"}
    assert taken == help_options()
    parameters = set(inspect.signature(Simulator).parameters)
    assert {name for name, _, _ in OPTIONS} | {"finger"} <= parameters


def test_the_marker_passes_every_option(tmp_path):
    files = {name: str(tmp_path / name) for name in ("line", "fingers", "firmware", "log",
                                                     "state")}
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(f"""
        import os
        import pytest

        @pytest.mark.morvex_sim(
            link={files["line"]!r}, finger=1, finger_file={files["fingers"]!r},
            firmware_file={files["firmware"]!r}, fault="refuse", refuse=0x19, fault_count=1,
            fault_skip=2, fault_every=5000, password=0x1234, address=0x01020304, seed=7,
            pace=True, receive_buffer=64, baud=115200, follow_parent=True,
            log={files["log"]!r}, state={files["state"]!r}, library_size=50,
            finger_delay=0, finger_stays=True, module_wait=100,
        )
        def test_every_option(morvex_sim, morvex_module):
            assert os.path.realpath({files["line"]!r}) == morvex_sim.path
            table = morvex_module.parameters()
            assert (table.library_size, table.address, table.baud) == (50, 0x01020304, 115200)
            assert morvex_module.capture() and morvex_module.capture()  # the finger stays
            assert os.path.getsize({files["log"]!r}) > 0
    """))
    run = run_inner_pytest(tmp_path)
    assert "1 passed" in run.stdout, run.stdout + run.stderr
    assert os.path.isfile(files["state"])  # saved when the simulator was stopped


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGKILL], ids=["SIGTERM", "SIGKILL"])
def test_a_pytest_run_ended_by_a_signal_leaves_no_simulator_behind(tmp_path, ending):
    pid_file = tmp_path / "pid"
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(f"""
        import os, time

        def test_runs_long(morvex_sim):
            with open({str(pid_file) + ".new"!r}, "w") as out:
                out.write(str(morvex_sim.pid))
            os.replace({str(pid_file) + ".new"!r}, {str(pid_file)!r})
            time.sleep(120)
    """))
    inner = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
        cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    try:
        deadline = time.monotonic() + 30
        while not pid_file.exists():
            assert inner.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        simulator = int(pid_file.read_text())
        assert not gone(simulator)
        inner.send_signal(ending)
        inner.wait(timeout=30)
    finally:
        if inner.poll() is None:
            inner.kill()
            inner.wait()
    deadline = time.monotonic() + 10
    while not gone(simulator):
        assert time.monotonic() < deadline, f"morvex-sim {simulator} outlived pytest"
        time.sleep(0.05)


@pytest.mark.parametrize("ci, outcome", [("", "1 skipped"), ("true", "1 error")])
def test_without_the_simulator_tests_skip_or_fail_under_ci(tmp_path, ci, outcome):
    (tmp_path / "test_inner.py").write_text("def test_needs_it(morvex_sim):\n    pass\n")
    environment = dict(os.environ, MORVEX_SIM=str(tmp_path / "no-morvex-sim"), CI=ci)
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", str(tmp_path)],
        capture_output=True, text=True, timeout=60, cwd=tmp_path, env=environment,
    )
    assert outcome in run.stdout, run.stdout + run.stderr
    assert "no-morvex-sim" in run.stdout + run.stderr
