"""Enum classes: shared variants, constructors reading the low bits, equality, repr,
int(), and what they refuse (hash, ordering, __index__)."""

import inspect
import operator
import sys

import pytest
import tolvo_sdk

import hooks

VARIANTS = {
    "ConnectionState": [("Disconnected", 0), ("Connecting", 1), ("Connected", 2), ("Disconnecting", 3)],
    "MsgType": [("Tolvo", 2), ("Odrel", 15)],
    "ImuSr": [("ImuSampleRate25hz", 25), ("ImuSampleRate50hz", 50), ("ImuSampleRate100hz", 100),
              ("ImuSampleRate200hz", 200), ("ImuSampleRate400hz", 400), ("ImuSampleRate800hz", 800)],
    "EegFt": [("None", 0), ("EegFilter50hz", 1), ("EegFilter60hz", 2), ("EegFilterBandpass", 4)],
    "WearDetectionMode": [("Off", 0), ("PauseResume", 1), ("PauseOnly", 2)],
    "AncMode": [("Off", 0), ("On", 1), ("Transparency", 2)],
    "AncLevel": [("None", 0), ("Deep", 10), ("Medium", 11), ("Light", 12)],
    "VolumeKeyAction": [("None", 0), ("NextTrack", 4), ("PrevTrack", 5)],
    "KeyAction": [("None", 0), ("PlayPause", 1), ("NextTrack", 2), ("PrevTrack", 3), ("VolumeUp", 4),
                  ("VolumeDown", 5), ("VoiceAssistant", 6), ("AncToggle", 7)],
    "ContactQuality": [("Unknown", 0), ("Good", 1), ("Poor", 2), ("Off", 3)],
}
WITHOUT_CONSTRUCTOR = {"ConnectionState", "ContactQuality"}
CONSTRUCTIBLE = sorted(set(VARIANTS) - WITHOUT_CONSTRUCTOR)


def enum_class(name):
    if name == "ContactQuality":  # reachable only through records, and through the test hook
        hooks.require()
        return type(tolvo_sdk._enum_variant("ContactQuality", 0))
    return getattr(tolvo_sdk, name)


ALL_VARIANTS = [(cls, name, value) for cls, variants in VARIANTS.items() for name, value in variants]


@pytest.mark.parametrize("cls_name", VARIANTS)
def test_class_attributes_are_the_variants_in_order(cls_name):
    cls = enum_class(cls_name)
    declared = [name for name, attr in vars(cls).items() if isinstance(attr, cls)]
    assert declared == [name for name, _ in VARIANTS[cls_name]]


@hooks.needed
@pytest.mark.parametrize("cls_name, name, value", ALL_VARIANTS)
def test_variant_repr_str_int_and_shared_object(cls_name, name, value):
    variant = getattr(enum_class(cls_name), name)
    assert repr(variant) == str(variant) == f"{cls_name}.{name}"
    assert int(variant) == value and type(int(variant)) is int
    assert variant == value
    assert getattr(enum_class(cls_name), name) is variant
    assert tolvo_sdk._enum_variant(cls_name, value) is variant
    if cls_name in WITHOUT_CONSTRUCTOR:
        assert not hasattr(variant, "int_value")
    else:
        assert variant.int_value == value


@pytest.mark.parametrize("cls_name", VARIANTS)
def test_no_hash_no_ordering_no_index(cls_name):
    first, second = (getattr(enum_class(cls_name), name) for name, _ in VARIANTS[cls_name][:2])
    with pytest.raises(TypeError):
        hash(first)
    with pytest.raises(TypeError):
        {first}
    for compare in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError):
            compare(first, second)
    with pytest.raises(TypeError):
        operator.index(first)
    with pytest.raises(TypeError):
        [0] * 20 * first


def test_constructed_instances_are_freed():
    cls = tolvo_sdk.KeyAction
    before = sys.getrefcount(cls)  # every instance holds its class
    made = [cls(i) for i in range(100)]
    with_instances = sys.getrefcount(cls)
    del made
    after = sys.getrefcount(cls)
    assert (with_instances - before, after - before) == (100, 0)


def test_int_value_is_read_only():
    with pytest.raises(AttributeError):
        tolvo_sdk.AncMode.On.int_value = 2
    assert tolvo_sdk.AncMode.On.int_value == 1


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("left, right, equal", [
    (tolvo_sdk.AncMode.On, 1, True),
    (1, tolvo_sdk.AncMode.On, True),
    (tolvo_sdk.AncMode.On, 2, False),
    (tolvo_sdk.AncMode.On, True, True),
    (tolvo_sdk.AncMode.On, IndexOnly(1), True),
    (tolvo_sdk.AncMode.On, tolvo_sdk.AncMode(1), True),
    (tolvo_sdk.AncMode.On, tolvo_sdk.AncMode.Transparency, False),
    (tolvo_sdk.AncMode.On, "On", False),
    (tolvo_sdk.AncMode.On, 1.0, False),          # floats are no integers here
    (tolvo_sdk.AncMode.On, 257, False),          # outside 8 bits: no conversion
    (tolvo_sdk.AncMode.Off, -1, False),          # negative: no unsigned conversion
    (tolvo_sdk.AncMode.On, tolvo_sdk.KeyAction.PlayPause, False),  # same number, other class
    (tolvo_sdk.AncMode.On, None, False),
    (tolvo_sdk.ImuSr.ImuSampleRate800hz, 800, True),
    (tolvo_sdk.ImuSr.ImuSampleRate800hz, 800 + 65536, False),
    (tolvo_sdk.KeyAction.AncToggle, 7, True),
    (getattr(tolvo_sdk.KeyAction, "None"), 0, True),
    (tolvo_sdk.ConnectionState.Disconnecting, 3, True),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@hooks.needed
@pytest.mark.parametrize("value, equal", [(3, True), (-1, False), (2**63 - 1, False), (2**63, False)])
def test_contact_quality_compares_as_signed_64_bit(value, equal):
    off = tolvo_sdk._enum_variant("ContactQuality", 3)
    assert (off == value) is equal


@pytest.mark.parametrize("cls_name, argument, expected", [
    ("MsgType", 0, "Tolvo"), ("MsgType", 2, "Tolvo"), ("MsgType", 15, "Odrel"), ("MsgType", 15 + 256, "Odrel"),
    ("ImuSr", 0, "ImuSampleRate25hz"), ("ImuSr", 800, "ImuSampleRate800hz"), ("ImuSr", 65586, "ImuSampleRate50hz"),
    ("ImuSr", -65536 + 400, "ImuSampleRate400hz"),
    ("EegFt", 3, "None"), ("EegFt", 4, "EegFilterBandpass"), ("EegFt", 258, "EegFilter60hz"),
    ("WearDetectionMode", 2, "PauseOnly"), ("WearDetectionMode", 3, "Off"),
    ("AncMode", 257, "On"), ("AncMode", -255, "On"), ("AncMode", -1, "Off"), ("AncMode", 2, "Transparency"),
    ("AncLevel", 11, "Medium"), ("AncLevel", 9, "None"), ("AncLevel", 12 + 2**40, "Light"),
    ("VolumeKeyAction", 5, "PrevTrack"), ("VolumeKeyAction", 1, "None"),
    ("KeyAction", 4294967297, "PlayPause"), ("KeyAction", 8, "None"), ("KeyAction", 7, "AncToggle"),
    ("KeyAction", -2**63, "None"), ("KeyAction", 2**63 - 1, "None"), ("KeyAction", True, "PlayPause"),
])
def test_constructor_maps_the_low_bits(cls_name, argument, expected):
    cls = getattr(tolvo_sdk, cls_name)
    made = cls(argument)
    variant = getattr(cls, expected)
    assert made == variant and repr(made) == repr(variant)
    assert type(made) is cls
    assert made is not variant  # a constructor makes a new object


@pytest.mark.parametrize("cls_name", CONSTRUCTIBLE)
def test_constructor_accepts_keyword_and_index(cls_name):
    cls = getattr(tolvo_sdk, cls_name)
    name, value = VARIANTS[cls_name][-1]
    assert cls(value=value) == getattr(cls, name)
    assert cls(IndexOnly(value)) == getattr(cls, name)


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((2**63,), {}, OverflowError, None),
    ((-2**63 - 1,), {}, OverflowError, None),
    ((1.5,), {}, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    (("10",), {}, TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ((tolvo_sdk.AncLevel.Deep,), {}, TypeError, "argument 'value': "),
    ((), {}, TypeError, "AncLevel() missing 1 required positional argument: 'value'"),
    ((1, 2), {}, TypeError, "AncLevel() takes 1 positional argument but 2 were given"),
    ((1,), {"value": 1}, TypeError, "AncLevel() got multiple values for argument 'value'"),
    ((), {"level": 1}, TypeError, "AncLevel() got an unexpected keyword argument 'level'"),
])
def test_constructor_refusals(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        tolvo_sdk.AncLevel(*args, **kwargs)
    if message is not None:
        assert str(raised.value).startswith(message)


@pytest.mark.parametrize("cls_name", sorted(WITHOUT_CONSTRUCTOR))
@pytest.mark.parametrize("args", [(), (1,)])
def test_classes_without_constructor_refuse_calls(cls_name, args):
    with pytest.raises(TypeError):
        enum_class(cls_name)(*args)


def test_subclass_construction_gives_the_subclass():
    class Quiet(tolvo_sdk.AncMode):
        pass

    made = Quiet(2)
    assert type(made) is Quiet
    assert made == tolvo_sdk.AncMode.Transparency
    assert repr(made) == "AncMode.Transparency"


@pytest.mark.parametrize("cls_name", CONSTRUCTIBLE)
def test_constructible_classes_document_only_their_signature(cls_name):
    cls = getattr(tolvo_sdk, cls_name)
    assert cls.__doc__ is None
    assert cls.__text_signature__ == "(value)"
    assert str(inspect.signature(cls)) == "(value)"


@pytest.mark.parametrize("cls_name, doc", [
    ("ConnectionState", "BLE connection states, kept as local definitions for Python and converted from the "
                        "BLE core's types."),
    ("ContactQuality", "Electrode contact quality."),
])
def test_classes_without_constructor_carry_help_text(cls_name, doc):
    assert enum_class(cls_name).__doc__ == doc


def test_contact_quality_shows_as_builtins_and_is_one_class():
    cls = enum_class("ContactQuality")
    assert repr(cls) == "<class 'builtins.ContactQuality'>"
    assert type(tolvo_sdk._enum_variant("ContactQuality", 2)) is cls
    assert repr(cls.Off) == "ContactQuality.Off"


@hooks.needed
def test_a_value_without_variant_is_refused_by_the_variant_lookup():
    with pytest.raises(ValueError):
        tolvo_sdk._enum_variant("AncMode", 3)
