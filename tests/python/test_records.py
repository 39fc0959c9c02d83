"""Read-only record classes, through the private record the tests can build."""

import gc
import sys

import pytest
import tolvo_sdk

import hooks

hooks.require()  # the probe record exists only as a test hook


def make(label="left", count=-3, ratio=0.25):
    return tolvo_sdk._make_probe_record(label, count, ratio)


def test_getters_give_the_stored_values():
    record = make("Gerät", 2**40, -1.5)
    assert (record.label, record.count, record.ratio) == ("Gerät", 2**40, -1.5)
    assert type(record.count) is int and type(record.ratio) is float


def test_repr():
    assert repr(make()) == "_ProbeRecord(label='left', count=-3, ratio=0.25)"


def test_class_shows_as_builtins_and_documents_itself():
    cls = type(make())
    assert repr(cls) == "<class 'builtins._ProbeRecord'>"
    assert cls.__module__ == "builtins"
    assert cls.__doc__ == "A read-only record for tests."
    assert cls.label.__doc__ == "The label text."
    assert type(make("other")) is cls


def test_cannot_be_built_from_python():
    cls = type(make())
    with pytest.raises(TypeError, match="cannot create"):
        cls()
    with pytest.raises(TypeError):
        cls.__new__(cls)


@pytest.mark.parametrize("name", ["label", "count", "ratio", "unknown"])
def test_attributes_are_read_only(name):
    record = make()
    with pytest.raises(AttributeError):
        setattr(record, name, 1)
    with pytest.raises(AttributeError):
        delattr(record, name)
    assert record.count == -3


def test_records_are_independent_and_freed():
    cls = type(make())
    before = sys.getrefcount(cls)  # every instance holds its class
    records = [make(str(i), i, i / 2) for i in range(1000)]
    with_records = sys.getrefcount(cls)
    assert [(r.label, r.count, r.ratio) for r in records[:3]] == [("0", 0, 0.0), ("1", 1, 0.5), ("2", 2, 1.0)]
    del records
    gc.collect()
    after = sys.getrefcount(cls)
    assert (with_records - before, after - before) == (1000, 0)
