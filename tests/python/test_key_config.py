"""KeyConfig: the one record the application builds and changes."""

import inspect

import pytest
import tolvo_sdk
from tolvo_sdk import KeyConfig

FIELDS = ["single_tap", "double_tap", "triple_tap", "slide_mode"]


def values(config):
    return [getattr(config, name) for name in FIELDS]


def test_defaults_and_repr():
    config = KeyConfig()
    assert values(config) == [0, 0, 0, 0]
    assert repr(config) == "KeyConfig(single_tap=0, double_tap=0, triple_tap=0, slide_mode=0)"


@pytest.mark.parametrize("args, kwargs, expected", [
    ((1,), {"slide_mode": 2}, [1, 0, 0, 2]),
    ((1, 2, 3, 4), {}, [1, 2, 3, 4]),
    ((), {"triple_tap": 2**32 - 1, "double_tap": True}, [0, 1, 2**32 - 1, 0]),
    ((tolvo_sdk.KeyAction.AncToggle.int_value,), {}, [7, 0, 0, 0]),
])
def test_arguments_by_position_or_keyword(args, kwargs, expected):
    config = KeyConfig(*args, **kwargs)
    assert values(config) == expected
    assert repr(config) == "KeyConfig(single_tap={}, double_tap={}, triple_tap={}, slide_mode={})".format(*expected)


@pytest.mark.parametrize("kwargs, error, name", [
    ({"single_tap": -1}, OverflowError, "single_tap"),
    ({"slide_mode": 2**32}, OverflowError, "slide_mode"),
    ({"double_tap": "1"}, TypeError, "double_tap"),
    ({"triple_tap": 1.0}, TypeError, "triple_tap"),
    ({"single_tap": None}, TypeError, "single_tap"),
    ({"single_tap": tolvo_sdk.KeyAction.PlayPause}, TypeError, "single_tap"),
])
def test_refused_values_name_the_parameter(kwargs, error, name):
    with pytest.raises(error, match=f"argument '{name}'"):
        KeyConfig(**kwargs)


@pytest.mark.parametrize("args, kwargs", [
    ((1, 2, 3, 4, 5), {}),
    ((), {"quadruple_tap": 1}),
    ((1,), {"single_tap": 1}),
])
def test_call_shape_errors(args, kwargs):
    with pytest.raises(TypeError):
        KeyConfig(*args, **kwargs)


@pytest.mark.parametrize("name", FIELDS)
def test_assignment_converts_like_the_constructor(name):
    config = KeyConfig(1, 2, 3, 3)
    before = values(config)
    setattr(config, name, 2**32 - 1)
    assert getattr(config, name) == 2**32 - 1
    setattr(config, name, 5)
    with pytest.raises(TypeError):
        setattr(config, name, "1")
    with pytest.raises(OverflowError):
        setattr(config, name, -1)
    with pytest.raises(AttributeError):
        delattr(config, name)
    assert getattr(config, name) == 5
    assert [v for n, v in zip(FIELDS, values(config)) if n != name] == [v for n, v in zip(FIELDS, before) if n != name]


def test_instances_are_independent():
    first, second = KeyConfig(1), KeyConfig(1)
    first.single_tap = 6
    assert (first.single_tap, second.single_tap) == (6, 1)


def test_signature_and_docstring():
    assert KeyConfig.__doc__ == "按键配置结构体"
    assert KeyConfig.__text_signature__ == "(single_tap=0, double_tap=0, triple_tap=0, slide_mode=0)"
    assert list(inspect.signature(KeyConfig).parameters) == FIELDS
    assert KeyConfig.__module__ == "builtins"
    assert tolvo_sdk.__all__.index("KeyConfig") == 13
