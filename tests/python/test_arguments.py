"""Argument binding and conversion, through the private hook that takes one parameter
of every kind and hands back what the converters made of each."""

import inspect
import sys

import numpy
import pytest
import tolvo_sdk

import hooks

hooks.require()  # the converters are reached through the test hooks

echo = tolvo_sdk._echo_arguments

VALID = dict(text="device", u8=1, u16=2, u32=3, u64=4, i16=-5, i32=-6, i64=-7, real=1.5, single=0.5, flag=True,
             data=b"\x01", numbers=[1.0], texts=["a"], maybe_u32=None, callback=None)
POSITIONS = list(VALID) + ["maybe_text"]


def echoed(**overrides):
    values = echo(**{**VALID, **overrides})
    return dict(zip(POSITIONS, values))


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def not_callable_marker():
    pass


@pytest.mark.parametrize("name, given, expected", [
    ("text", "", ""),
    ("text", "Gerät ⚠️", "Gerät ⚠️"),
    ("u8", 255, 255),
    ("u8", True, 1),
    ("u8", IndexOnly(7), 7),
    ("u8", numpy.uint8(200), 200),
    ("u16", 65535, 65535),
    ("u32", 4294967295, 4294967295),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("i16", -32768, -32768),
    ("i32", -2**31, -2**31),
    ("i64", -2**63, -2**63),
    ("i64", 2**63 - 1, 2**63 - 1),
    ("real", 3, 3.0),
    ("real", numpy.float32(0.25), 0.25),
    ("single", 0.1, float(numpy.float32(0.1))),
    ("flag", False, False),
    ("flag", numpy.bool_(True), True),
    ("flag", numpy.bool_(False), False),
    ("data", b"\x00\xff", b"\x00\xff"),
    ("data", bytearray(b"ab"), b"ab"),
    ("data", [0, 255], b"\x00\xff"),
    ("data", (1, IndexOnly(2)), b"\x01\x02"),
    ("data", numpy.array([3, 4], dtype=numpy.uint8), b"\x03\x04"),
    ("data", [], b""),
    ("numbers", (1, 2.5), [1.0, 2.5]),
    ("numbers", range(3), [0.0, 1.0, 2.0]),
    ("numbers", numpy.array([0.5]), [0.5]),
    ("texts", ("x", "y"), ["x", "y"]),
    ("maybe_u32", 5, 5),
    ("callback", print, print),
    ("callback", 5, 5),  # never checked for being callable
    ("maybe_text", "set", "set"),
])
def test_accepted_values(name, given, expected):
    result = echoed(**{name: given})[name]
    assert result == expected and type(result) is type(expected)


def test_optionals_take_none_and_defaults():
    result = echoed(maybe_u32=None, callback=None)
    assert result["maybe_u32"] is None and result["callback"] is None and result["maybe_text"] is None
    assert echoed(maybe_text=None)["maybe_text"] is None


def test_all_parameters_by_position():
    assert echo(*VALID.values(), "last")[-1] == "last"


OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("name, given, error, message", [
    ("text", 1, TypeError, "argument 'text': 'int' object cannot be converted to 'str'"),
    ("text", b"device", TypeError, "argument 'text': 'bytes' object cannot be converted to 'str'"),
    ("u8", 256, OverflowError, OUT_OF_RANGE),
    ("u8", -1, OverflowError, "can't convert negative int to unsigned"),
    ("u8", 1.0, TypeError, "argument 'u8': 'float' object cannot be interpreted as an integer"),
    ("u8", "1", TypeError, "argument 'u8': 'str' object cannot be interpreted as an integer"),
    ("u8", tolvo_sdk.AncMode.On, TypeError, "argument 'u8': 'builtins.AncMode' object cannot be interpreted as an integer"),
    ("u16", 65536, OverflowError, OUT_OF_RANGE),
    ("u32", 2**32, OverflowError, OUT_OF_RANGE),
    ("u32", 2**64 - 1, OverflowError, OUT_OF_RANGE),
    ("u32", 2**64, OverflowError, None),
    ("u32", -1, OverflowError, None),
    ("u64", 2**64, OverflowError, None),
    ("u64", -1, OverflowError, None),
    ("i16", 2**15, OverflowError, OUT_OF_RANGE),
    ("i16", -2**15 - 1, OverflowError, OUT_OF_RANGE),
    ("i32", 2**31, OverflowError, OUT_OF_RANGE),
    ("i64", 2**63, OverflowError, None),
    ("i64", None, TypeError, "argument 'i64': 'NoneType' object cannot be interpreted as an integer"),
    ("real", "1.5", TypeError, "argument 'real': "),
    ("real", None, TypeError, "argument 'real': "),
    ("real", tolvo_sdk.AncMode.On, TypeError, "argument 'real': "),
    ("single", [1.0], TypeError, "argument 'single': "),
    ("flag", 1, TypeError, "argument 'flag': 'int' object cannot be converted to 'bool'"),
    ("flag", 0, TypeError, "argument 'flag': "),
    ("flag", None, TypeError, "argument 'flag': "),
    ("flag", "True", TypeError, "argument 'flag': "),
    ("flag", numpy.int64(1), TypeError, "argument 'flag': "),
    ("data", "ab", TypeError, "argument 'data': Can't extract `str` to `Vec`"),
    ("data", [256], OverflowError, OUT_OF_RANGE),
    ("data", [1, -1], OverflowError, None),
    ("data", ["a"], TypeError, "argument 'data': "),
    ("data", [1.0], TypeError, "argument 'data': "),
    ("data", 5, TypeError, "argument 'data': 'int' object cannot be converted to 'Sequence'"),
    ("data", {1: 2}, TypeError, "argument 'data': "),
    ("numbers", "12", TypeError, "argument 'numbers': Can't extract `str` to `Vec`"),
    ("numbers", ["a"], TypeError, "argument 'numbers': "),
    ("numbers", 3.0, TypeError, "argument 'numbers': "),
    ("numbers", {1.0}, TypeError, "argument 'numbers': "),
    ("texts", "ab", TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    ("texts", ["a", 1], TypeError, "argument 'texts': 'int' object cannot be converted to 'str'"),
    ("maybe_u32", -1, OverflowError, None),
    ("maybe_u32", "x", TypeError, "argument 'maybe_u32': "),
    ("maybe_text", 1, TypeError, "argument 'maybe_text': 'int' object cannot be converted to 'str'"),
])
def test_refused_values(name, given, error, message):
    with pytest.raises(error) as raised:
        echo(**{**VALID, name: given})
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value).startswith(message)


def test_the_first_refused_argument_raises():
    with pytest.raises(TypeError, match="^argument 'text': "):
        echo(**{**VALID, "text": 1, "u8": 256})
    with pytest.raises(OverflowError):
        echo(**{**VALID, "u8": 256, "flag": 1})


# Python functions with the hooks' signatures: the binder must give their exact texts.
def _emit_log(target, level, message):
    pass


def _echo_arguments(text, u8, u16, u32, u64, i16, i32, i64, real, single, flag, data, numbers, texts, maybe_u32,
                    callback, maybe_text=None):
    pass


BINDING_CASES = [
    (_emit_log, (), {}),
    (_emit_log, ("t",), {}),
    (_emit_log, ("t", "info"), {}),
    (_emit_log, (), {"message": "m"}),
    (_emit_log, ("t", "info", "m", "x"), {}),
    (_emit_log, ("t", "info", "m", "x", "y"), {}),
    (_emit_log, ("t", "info"), {"target": "t"}),
    (_emit_log, ("t", "info", "m"), {"bogus": 1}),
    (_emit_log, ("t", "info", "m", "x"), {"target": "t"}),
    (_emit_log, ("t", "info", "m", "x"), {"bogus": 1}),
    (_echo_arguments, tuple(VALID.values()) + ("x", "surplus"), {}),
    (_echo_arguments, tuple(VALID.values())[:3], {}),
    (_echo_arguments, tuple(VALID.values())[:15], {}),
]


@pytest.mark.parametrize("reference, args, kwargs", BINDING_CASES)
def test_binding_errors_read_as_python_writes_them(reference, args, kwargs):
    with pytest.raises(TypeError) as expected:
        reference(*args, **kwargs)
    with pytest.raises(TypeError) as raised:
        getattr(tolvo_sdk, reference.__name__)(*args, **kwargs)
    assert str(raised.value) == str(expected.value)


def test_keywords_bind_like_positions():
    target = "tolvo_sdk::python::testing"
    assert tolvo_sdk._emit_log(message="m", level="debug", target=target) is None
    assert tolvo_sdk._emit_log(target, message="m", level="debug") is None


def test_text_signature_and_empty_help():
    assert echo.__doc__ is None
    assert echo.__text_signature__ == "(" + ", ".join(VALID) + ", maybe_text=None)"
    parameters = inspect.signature(echo).parameters
    assert list(parameters) == POSITIONS
    assert parameters["maybe_text"].default is None
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())


def test_help_text_follows_the_signature_line():
    emit = tolvo_sdk._emit_log
    assert emit.__text_signature__ == "(target, level, message)"
    assert emit.__doc__ == 'Writes one log record.\n\n`level` is "error", "warning", "info" or "debug".'
    assert str(inspect.signature(emit)) == "(target, level, message)"


def test_conversion_keeps_no_references():
    marker = object()
    before = sys.getrefcount(marker)
    for _ in range(100):
        echo(**{**VALID, "callback": marker})
        with pytest.raises(TypeError):
            echo(**{**VALID, "callback": marker, "flag": 1})
    assert sys.getrefcount(marker) == before
