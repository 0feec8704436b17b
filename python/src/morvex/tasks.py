"""Whole tasks as a person does them at the sensor: enrol, verify, identify.

Each runs inside one waiting frame of the module (see :class:`morvex.Module`): the timeout
counts for the whole task, and every call of it can be interrupted.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Optional

from ._waiting import Wait
from .errors import (
    AlreadyEnrolledError,
    LibraryFullError,
    NoFingerError,
    SlotEmptyError,
    SlotOccupiedError,
)

if TYPE_CHECKING:
    from .module import Match, Module

PLACE = "Place your finger on the sensor."
LIFT = "Lift your finger from the sensor."
PLACE_AGAIN = "Place the same finger on the sensor again."
POLL_SECONDS = 0.1
CAPTURE = "KelGetImage"

Prompt = Optional[Callable[[str], None]]


def _no_finger(wait: Wait, what: str) -> NoFingerError:
    return NoFingerError(f"{what} within {wait.timeout:g} s", wait.waited())


def _capture_into(module: "Module", wait: Wait, buffer: int, text: str, prompt: Prompt) -> None:
    if prompt is not None:
        prompt(text)
    if not module._until(wait, CAPTURE, present=True, poll_interval=POLL_SECONDS):
        raise _no_finger(wait, "no finger on the sensor")
    module.extract_features(buffer)


def _free_slot(module: "Module", used: "set[int]") -> int:
    size = module.library_size()
    for slot in range(size):
        if slot not in used:
            return slot
    raise LibraryFullError(f"the library is full: all {size} slots hold templates")


def enrol(module: "Module", slot: Optional[int], timeout: Any, replace: bool,
          prompt: Prompt) -> int:
    with module._waiting(timeout) as wait:
        module.parameters()  # answers at all, and the library's size
        used = set(module.templates())
        if slot is None:
            target = _free_slot(module, used)
        else:
            target = module._slot(slot, "slot")
            if target in used and not replace:
                raise SlotOccupiedError(
                    f"slot {target} holds a template; replace=True overwrites it", target
                )
        _capture_into(module, wait, 1, PLACE, prompt)
        if used:
            found = module.search(1)
            if found is not None and not (replace and found.template_id == target):
                raise AlreadyEnrolledError(
                    f"this finger is enrolled already, in slot {found.template_id}"
                    f" (score {found.score})", found.template_id, found.score,
                )
        if prompt is not None:
            prompt(LIFT)
        if not module._until(wait, CAPTURE, present=False, poll_interval=POLL_SECONDS):
            raise _no_finger(wait, "the finger was not lifted")
        _capture_into(module, wait, 2, PLACE_AGAIN, prompt)
        module.merge_features()
        module.store(target, 1)
    return target


def verify(module: "Module", slot: int, timeout: Any, prompt: Prompt) -> Optional[int]:
    with module._waiting(timeout) as wait:
        module.parameters()
        target = module._slot(slot, "slot")
        if target not in module.index_table():
            raise SlotEmptyError(f"slot {target} holds no template", target)
        _capture_into(module, wait, 1, PLACE, prompt)
        module.load(target, 2)
        return module.match()


def identify(module: "Module", timeout: Any, prompt: Prompt) -> "Optional[Match]":
    with module._waiting(timeout) as wait:
        module.parameters()
        _capture_into(module, wait, 1, PLACE, prompt)
        return module.search(1)
