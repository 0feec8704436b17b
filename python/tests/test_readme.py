"""The Python guide's examples (docs/python.md), run as written against the virtual module."""

import os
import re
import subprocess
import sys
import time

import pytest

CODE = re.compile(r"^```python\n(.*?)^```", re.MULTILINE | re.DOTALL)
UNBUFFERED = dict(os.environ, PYTHONUNBUFFERED="1")


def python_blocks(guide_path):
    blocks = CODE.findall(guide_path.read_text())
    assert len(blocks) >= 2, f"{guide_path} lost its examples"
    return blocks


@pytest.fixture
def enrol_script(guide_path, tmp_path):
    script = tmp_path / "enrol.py"
    script.write_text(python_blocks(guide_path)[0])
    return script


def test_with_nobody_at_the_sensor_the_example_says_so(enrol_script, morvex_sim):
    run = subprocess.run(
        [sys.executable, str(enrol_script), morvex_sim.path, "1"],
        capture_output=True, text=True, timeout=60,
    )
    assert run.returncode == 1, run.stdout + run.stderr
    assert run.stderr == "nobody at the sensor: no finger on the sensor within 1 s\n"


def test_with_a_finger_placed_the_example_enrols_and_recognises_it(enrol_script, morvex_sim):
    # Nobody at first; the finger arrives through the simulator's finger file.
    child = subprocess.Popen(
        [sys.executable, str(enrol_script), morvex_sim.path, "20"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=UNBUFFERED,
    )
    try:
        assert child.stdout.readline() == "Place your finger on the sensor.\n"
        time.sleep(0.3)
        morvex_sim.finger = 2
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, out + err
    assert "enrolled in slot 0\n" in out
    assert re.search(r"^recognised: slot 0, score [0-9]+$", out, re.MULTILINE), out


def test_the_fixture_example_runs(guide_path, tmp_path):
    (tmp_path / "test_example.py").write_text(python_blocks(guide_path)[1])
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
        capture_output=True, text=True, timeout=120, cwd=tmp_path,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout
