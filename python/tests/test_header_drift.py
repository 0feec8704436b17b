"""The package's prototypes and constants must say what include/MorvexAPIEx.h says."""

import re

import morvex
from morvex import lowlevel
from morvex.constants import LinkType, PacketId, Status

PROTOTYPE = re.compile(
    r"^MORVEX_EXPORT\s+(?P<result>[^()]+?)\s*MORVEX_CALL\s+"
    r"(?P<name>\w+)\s*\((?P<parameters>[^)]*)\)\s*;",
    re.MULTILINE,
)
NUMBER_DEFINE = re.compile(
    r"^#define\s+(\w+)\s+\(?(-?(?:0x[0-9A-Fa-f]+|[0-9]+))\)?[ \t]*$", re.MULTILINE
)
# Header prefix -> the enum holding those constants under the rest of the name.
ENUMS = {"DEVICE_": LinkType, "PID_": PacketId, "MORVEX_ERR_": Status}


def without_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.DOTALL)


def normal_type(declaration):
    """The type of 'const unsigned char* name', spaced as the package spells it."""
    words = " ".join(declaration.split())
    words = re.sub(r"\s*\*\s*", "* ", words).strip()
    if words == "void":
        return words
    type_part = re.sub(r"\s*\b\w+$", "", words) if not words.endswith("*") else words
    return type_part.replace("* ", "*").strip()


def header_prototypes(text):
    found = {}
    for match in PROTOTYPE.finditer(without_comments(text)):
        parameters = [normal_type(p) for p in match.group("parameters").split(",")]
        found[match.group("name")] = (normal_type(match.group("result") + " x"), tuple(parameters))
    return found


def test_every_prototype_matches_the_header(header_path):
    header = header_prototypes(header_path.read_text())
    package = {name: (result, parameters) for name, result, parameters in lowlevel.PROTOTYPES}
    assert len(header) == 79, "the header parser lost some prototypes"
    assert sorted(set(header) - set(package)) == [], "exports missing from the package"
    assert sorted(set(package) - set(header)) == [], "the package has exports the header lacks"
    differing = {
        name: (header[name], package[name]) for name in header if header[name] != package[name]
    }
    assert differing == {}


def test_every_c_type_has_a_ctypes_type():
    used = {result for _, result, _ in lowlevel.PROTOTYPES}
    used |= {parameter for _, _, parameters in lowlevel.PROTOTYPES for parameter in parameters}
    assert used <= set(lowlevel.CTYPES)


def test_the_loaded_library_gets_every_signature():
    library = morvex.library()
    for name, result, parameters in lowlevel.PROTOTYPES:
        function = getattr(library, name)
        assert function.restype is lowlevel.CTYPES[result], name
        assert list(function.argtypes) == [lowlevel.CTYPES[p] for p in parameters], name


def test_constants_match_the_header(header_path):
    text = without_comments(header_path.read_text())
    defines = {name: int(value, 0) for name, value in NUMBER_DEFINE.findall(text)}
    checked = 0
    for name, value in defines.items():
        if name == "MORVEX_OK":
            assert Status.OK == value
            checked += 1
            continue
        for prefix, enum in ENUMS.items():
            if name.startswith(prefix):
                assert enum[name[len(prefix):]] == value, name
                checked += 1
    assert checked == len(LinkType) + len(PacketId) + len(Status)


def test_the_parser_sees_a_changed_prototype(header_path):
    changed = header_path.read_text().replace(
        "KelTemplateNum(MorvexHandle handle, unsigned int nAddr, int* count)",
        "KelTemplateNum(MorvexHandle handle, unsigned int nAddr, unsigned int* count)",
    )
    assert header_prototypes(changed)["KelTemplateNum"][1][2] == "unsigned int*"


def test_the_progress_record_matches_the_header(header_path):
    text = without_comments(header_path.read_text())
    record = re.search(r"typedef struct MorvexProgress \{(.*?)\} MorvexProgress;", text, re.DOTALL)
    assert record, "no MorvexProgress in the header"
    fields = re.findall(r"(\w+)\)?\s*(?:\([^)]*\))?\s*;", record.group(1))
    assert fields == [name for name, _ in lowlevel.MorvexProgress._fields_]
    assert "void (*setPosition)(void* context, int position);" in " ".join(record.group(1).split())
