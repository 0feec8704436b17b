"""A pytest plugin for testing code that drives modules, against the virtual module.

Installed with the package, it gives three fixtures:

- ``morvex_sim``: a running :class:`~morvex.simulator.Simulator`; options from the marker
  ``@pytest.mark.morvex_sim(finger=1, password=0x1234, fault="no-answer", ...)``.
- ``morvex_module``: a :class:`~morvex.Module` opened on it (closed afterwards).
- ``morvex_sim_factory``: ``start(**options)`` for tests that want several or late ones.

Every simulator a test started is stopped when the test ends, whatever happened. morvex-sim
is found by ``--morvex-sim PATH``, ``MORVEX_SIM``, beside ``MORVEX_LIBRARY``, or on PATH; when
it is missing the tests are skipped, saying why, and fail with the reason when ``CI`` is set
(to anything but "", "0" or "false"), so that a CI run without it does not pass. Each
simulator follows this process: it stops when pytest ends, however it ends.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Iterator, List

import pytest

from .module import Module
from .simulator import Simulator, find_program

__all__ = ["Simulator", "in_ci", "morvex_module", "morvex_sim", "morvex_sim_factory"]


def pytest_addoption(parser: Any) -> None:
    """The plugin's option: ``--morvex-sim PATH``."""
    group = parser.getgroup("morvex", "the virtual module of morvex.testing")
    group.addoption(
        "--morvex-sim", dest="morvex_sim_program", default=None, metavar="PATH",
        help="the morvex-sim program (default: MORVEX_SIM, or found on PATH)",
    )


def pytest_configure(config: Any) -> None:
    """Declares the ``morvex_sim`` marker."""
    config.addinivalue_line(
        "markers", "morvex_sim(**options): options of the simulator of the morvex_sim fixture"
    )


def in_ci() -> bool:
    """Whether this runs under CI, where a missing tool is a failure, not a skip."""
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


def _program(config: Any) -> str:
    try:
        return find_program(config.getoption("morvex_sim_program"))
    except FileNotFoundError as error:
        if in_ci():
            pytest.fail(str(error), pytrace=False)
        pytest.skip(f"skipped: {error}")
    raise AssertionError("unreachable")


@pytest.fixture
def morvex_sim_factory(request: Any) -> Iterator[Callable[..., Simulator]]:
    """start(**options) -> a running Simulator; all of them stopped after the test."""
    started: List[Simulator] = []
    program = _program(request.config)

    def start(**options: Any) -> Simulator:
        options.setdefault("program", program)
        simulator = Simulator(**options)
        started.append(simulator)
        return simulator.start()

    try:
        yield start
    finally:
        for simulator in started:
            simulator.stop()


@pytest.fixture
def morvex_sim(request: Any, morvex_sim_factory: Callable[..., Simulator]) -> Simulator:
    """A running morvex-sim with the options of the test's morvex_sim marker."""
    marker = request.node.get_closest_marker("morvex_sim")
    options = dict(marker.kwargs) if marker is not None else {}
    return morvex_sim_factory(**options)


@pytest.fixture
def morvex_module(morvex_sim: Simulator) -> Iterator[Module]:
    """A module opened on morvex_sim by its path."""
    with morvex_sim.open() as module:
        yield module
