"""Stored device names, their short form and the family test."""

import itertools
import sys

import pytest
import tolvo_sdk

_ids = itertools.count()


@pytest.fixture
def device_id():
    ident = f"names-{next(_ids)}"
    yield ident
    tolvo_sdk.destroy_callback_transport(ident)


def created_records(caplog, ident):
    return [r for r in caplog.records if r.getMessage() == f"Created new device state and parser for: {ident}"]


@pytest.mark.parametrize("name, short", [
    ("TL1b-3a5f8", "3A5F8"),
    ("LE-TL1B-ab12", "AB12"),
    ("le-tl1b-ab12", "AB12"),
    ("TL-x9", "X9"),
    ("TL", "TL"),
    ("tl", "TL"),
    ("Other-Name", "Other-Name"),
    ("TL9", "TL9"),
    ("TL-straße", "STRASSE"),
])
def test_short_name_of_a_named_device(device_id, name, short):
    tolvo_sdk.set_device_name(device_id, name)
    assert tolvo_sdk.get_device_name(device_id) == name
    assert tolvo_sdk.get_device_short_name(device_id) == short


@pytest.mark.parametrize("ident, short", [
    ("AA:BB:CC:DD:EE:FF", "EE:FF"),
    ("aa:bb:cc:dd:ee:ff", "EE:FF"),
    ("ab", "AB"),
    ("", ""),
    ("gerät-größe", "GRÖSSE"),
    ("ééééééé", "ÉÉÉÉÉ"),
])
def test_short_name_of_an_unnamed_device_is_its_ids_tail(caplog, ident, short):
    assert tolvo_sdk.get_device_short_name(ident) == short
    assert tolvo_sdk.get_device_name(ident) is None
    assert created_records(caplog, ident) == []


def test_short_names_upper_case_like_python(device_id):
    """Every code point, in blocks, against str.upper()."""
    points = [chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF and c != 0]
    for start in range(0, len(points), 4096):
        text = "".join(points[start:start + 4096])
        tolvo_sdk.set_device_name(device_id, "TL-" + text)
        assert tolvo_sdk.get_device_short_name(device_id) == text.upper(), f"block from U+{ord(text[0]):04X}"


def test_an_empty_name_changes_and_registers_nothing(device_id, caplog):
    tolvo_sdk.set_device_name(device_id, "")
    assert tolvo_sdk.get_device_name(device_id) is None
    assert created_records(caplog, device_id) == []
    tolvo_sdk.set_device_name(device_id, "TL-1")
    assert len(created_records(caplog, device_id)) == 1
    tolvo_sdk.set_device_name(device_id, "")
    tolvo_sdk.set_device_name(device_id, "TL-2")
    assert tolvo_sdk.get_device_name(device_id) == "TL-2"
    assert len(created_records(caplog, device_id)) == 1


def test_the_name_goes_with_the_device(device_id):
    tolvo_sdk.set_device_name(device_id, "TL-1")
    tolvo_sdk.destroy_callback_transport(device_id)
    assert tolvo_sdk.get_device_name(device_id) is None


@pytest.mark.parametrize("name, expected", [
    ("xTL1bx", True),
    ("TL", True),
    ("tl", True),
    ("TL-7", True),
    ("QVTL9", True),
    ("qvtl", True),
    ("TL9", False),
    ("QV-TL", False),
    ("", False),
    (None, False),
])
def test_is_tolvo_device(name, expected):
    assert tolvo_sdk.is_tolvo_device(name) is expected


@pytest.mark.parametrize("call", [
    lambda: tolvo_sdk.set_device_name("dev", 5),
    lambda: tolvo_sdk.set_device_name(None, "TL"),
    lambda: tolvo_sdk.get_device_name(b"dev"),
    lambda: tolvo_sdk.get_device_short_name(1),
    lambda: tolvo_sdk.is_tolvo_device(b"TL"),
    lambda: tolvo_sdk.is_tolvo_device(),
])
def test_wrong_argument_types_raise(call):
    with pytest.raises(TypeError):
        call()


def test_help_texts():
    assert tolvo_sdk.get_device_short_name.__doc__ == 'Get device short name (e.g., "3A5F8" from "TL1B-3A5F8")'
    assert tolvo_sdk.get_device_short_name.__text_signature__ == "(device_id)"
    assert tolvo_sdk.is_tolvo_device.__text_signature__ == "(name)"
