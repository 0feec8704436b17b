"""The whole tasks against the virtual module: enrol, verify, identify, templates, ports."""

import pytest

import morvex
from morvex import (
    AlreadyEnrolledError,
    LibraryFullError,
    NoFingerError,
    SlotEmptyError,
    SlotOccupiedError,
)

FINGER = 4
OTHER_FINGER = 9


@pytest.mark.morvex_sim(finger=FINGER)
def test_enrol_verify_and_identify_a_finger(morvex_sim, morvex_module):
    said = []
    assert morvex_module.enrol(timeout=10, prompt=said.append) == 0
    assert said == [morvex.tasks.PLACE, morvex.tasks.LIFT, morvex.tasks.PLACE_AGAIN]
    assert morvex_module.templates() == [0]
    assert morvex_module.verify(0, timeout=10) > 100
    found = morvex_module.identify(timeout=10)
    assert found is not None and found.slot == 0 and found.score > 100

    morvex_sim.finger = OTHER_FINGER
    assert morvex_module.verify(0, timeout=10) is None
    assert morvex_module.identify(timeout=10) is None
    assert morvex_module.enrol(timeout=10) == 1  # the first free slot


@pytest.mark.morvex_sim(finger=FINGER)
def test_enrol_keeps_what_the_library_holds(morvex_sim, morvex_module):
    assert morvex_module.enrol(slot=3, timeout=10) == 3
    with pytest.raises(SlotOccupiedError) as occupied:
        morvex_module.enrol(slot=3, timeout=10)
    assert occupied.value.slot == 3
    with pytest.raises(AlreadyEnrolledError) as enrolled:
        morvex_module.enrol(timeout=10)
    assert enrolled.value.slot == 3 and enrolled.value.score > 100
    assert morvex_module.enrol(slot=3, timeout=10, replace=True) == 3
    with pytest.raises(SlotEmptyError):
        morvex_module.verify(5, timeout=10)
    assert morvex_module.templates() == [3]


@pytest.mark.morvex_sim(finger=FINGER, library_size=1)
def test_a_full_library_is_reported(morvex_module):
    assert morvex_module.enrol(timeout=10) == 0
    with pytest.raises(LibraryFullError):
        morvex_module.enrol(timeout=10)


def test_nobody_at_the_sensor_ends_each_task_with_no_finger(morvex_module):
    for task in (morvex_module.enrol, morvex_module.identify):
        with pytest.raises(NoFingerError, match="no finger on the sensor within 0.3 s"):
            task(timeout=0.3)
    assert morvex_module.templates() == []


@pytest.mark.morvex_sim(finger=FINGER, finger_stays=True)
def test_a_finger_never_lifted_ends_the_enrolment(morvex_module):
    with pytest.raises(NoFingerError, match="not lifted"):
        morvex_module.enrol(timeout=0.5)
    assert morvex_module.templates() == []


def test_list_ports_shows_a_port_named_for_the_library(morvex_sim, monkeypatch):
    monkeypatch.setenv("MORVEX_COM3", morvex_sim.path)
    ports = morvex.list_ports()
    assert morvex.SerialPort(morvex_sim.path, "named by MORVEX_COM3", 3) in ports.serial
    assert ports.usb == 0 and ports.disks >= 0
    assert all(port.path and port.device for port in ports.serial)
