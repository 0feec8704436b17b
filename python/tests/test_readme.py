"""The README's Python example, run as written against the virtual module."""

import re
import subprocess
import sys

import pytest

SECTION = re.compile(r"^## From Python\n(.*?)(?=^## )", re.MULTILINE | re.DOTALL)
CODE = re.compile(r"^```python\n(.*?)^```", re.MULTILINE | re.DOTALL)


def python_blocks(readme_path):
    section = SECTION.search(readme_path.read_text())
    assert section, "README.md has no section 'From Python'"
    return CODE.findall(section.group(1))


@pytest.mark.morvex_sim(finger=2)
def test_the_enrol_and_verify_example_runs(readme_path, morvex_sim, tmp_path):
    script = tmp_path / "enrol.py"
    script.write_text(python_blocks(readme_path)[0])
    run = subprocess.run(
        [sys.executable, str(script), morvex_sim.path],
        capture_output=True, text=True, timeout=120,
    )
    assert run.returncode == 0, run.stderr
    assert "recognised: template 1, score" in run.stdout


def test_the_fixture_example_runs(readme_path, tmp_path):
    (tmp_path / "test_example.py").write_text(python_blocks(readme_path)[1])
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
        capture_output=True, text=True, timeout=120, cwd=tmp_path,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout
