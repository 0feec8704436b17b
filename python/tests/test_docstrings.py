"""Every public name says what it is, and the docstrings' cross-references lead somewhere."""

import builtins
import importlib
import inspect
import re

import pytest

import morvex

MODULES = ["morvex", "morvex.lowlevel", "morvex.testing", "morvex.simulator", "morvex.ports",
           "morvex.errors", "morvex.opening", "morvex.module"]
# :func:`morvex.x`, :class:`~morvex.Y`, :meth:`Module.z`, ...
MISSING = object()
REFERENCE = re.compile(r":(?:func|class|meth|attr|mod|data):`~?([A-Za-z_][\w.]*)`")


def public_objects():
    """(name, object, the scopes its docstring's short references are meant in)."""
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        yield module_name, module, [module]
        for name in getattr(module, "__all__", ()):
            value = getattr(module, name)
            if inspect.isclass(value) or inspect.isfunction(value) or inspect.ismodule(value):
                yield f"{module_name}.{name}", value, [value, module]
                if inspect.isclass(value):
                    for member, attribute in vars(value).items():
                        if member.startswith("_"):
                            continue
                        if isinstance(attribute, (property, classmethod, staticmethod)) or (
                            inspect.isfunction(attribute)
                        ):
                            yield (f"{module_name}.{name}.{member}", getattr(value, member),
                                   [value, module])


def documentation(value):
    if isinstance(value, property):
        return value.fget.__doc__
    return inspect.getdoc(value) if not isinstance(value, (int, float)) else "a value"


PUBLIC = list(public_objects())


def test_every_public_name_has_a_docstring():
    missing = [name for name, value, _ in PUBLIC if not (documentation(value) or "").strip()]
    assert missing == []


def resolves(target, scopes):
    """Finds target as morvex.x.y, as a name inside morvex (Module.close), or in scopes."""
    head, _, rest = target.partition(".")
    for scope in [*scopes, builtins]:
        found = getattr(scope, head, MISSING)
        if found is not MISSING and (not rest or resolves(rest, [found])):
            return True
    for start in ("", "morvex."):
        parts = (start + target).split(".")
        try:
            found = importlib.import_module(parts[0])
            for part in parts[1:]:
                try:
                    found = getattr(found, part)
                except AttributeError:
                    found = importlib.import_module(f"{found.__name__}.{part}")
            return True
        except (ImportError, AttributeError):
            continue
    return False


def test_every_cross_reference_leads_somewhere():
    broken = []
    for name, value, scopes in PUBLIC:
        for target in REFERENCE.findall(documentation(value) or ""):
            if not resolves(target, scopes):
                broken.append(f"{name}: {target}")
    assert broken == []


@pytest.mark.parametrize("code", list(morvex.Confirmation), ids=lambda code: code.name)
def test_the_confirmation_docs_say_what_each_code_does(code):
    text = inspect.getdoc(morvex.Confirmation)
    assert code.name in text
