"""Module entry: version, constants, the published names and their order, import-time
behaviour."""

import inspect

import pytest
import tolvo_sdk

import hooks
from published_names import FULL_ORDER, MODULE_DUNDERS

ENUM_CLASSES = ["ConnectionState", "MsgType", "ImuSr", "EegFt", "WearDetectionMode", "AncMode", "AncLevel",
                "VolumeKeyAction", "KeyAction"]


def test_full_order_has_the_published_positions():
    assert len(FULL_ORDER) == len(set(FULL_ORDER)) == 120
    assert FULL_ORDER.index("ConnectionState") == 4
    assert FULL_ORDER.index("destroy_callback_transport") == 114
    assert FULL_ORDER[-1] == "DfuManager"


def test_version_and_docstring():
    assert tolvo_sdk.__version__ == "0.9.12"
    assert tolvo_sdk.__doc__ == "Python module definition"


@pytest.mark.parametrize("name, text", [
    ("TOLVO_SERVICE_UUID", "4de5a20c-0001-ae20-bf63-0242ac130002"),
    ("TOLVO_TX_CHARACTERISTIC_UUID", "4de5a20c-0002-ae20-bf63-0242ac130002"),
    ("TOLVO_RX_CHARACTERISTIC_UUID", "4de5a20c-0003-ae20-bf63-0242ac130002"),
])
def test_uuid_constants(name, text):
    assert getattr(tolvo_sdk, name) == text


def test_all_follows_the_registration_order_and_holds_what_exists():
    published = tolvo_sdk.__all__
    assert published[:4] == FULL_ORDER[:4]
    assert published[4:13] == ENUM_CLASSES
    assert published == [name for name in FULL_ORDER if hasattr(tolvo_sdk, name)]
    for name in published:
        assert hasattr(tolvo_sdk, name), name


def test_every_public_attribute_is_published():
    public = {name for name in vars(tolvo_sdk) if not name.startswith("_")}
    assert public == set(tolvo_sdk.__all__) - {"__version__"}


@pytest.mark.parametrize("name", ["ChannelStatus", "ContactQuality"])
def test_classes_reached_only_through_records_are_not_attributes(name):
    assert not hasattr(tolvo_sdk, name)
    assert name not in tolvo_sdk.__all__


@hooks.needed
def test_private_hooks_stay_private():
    private = [name for name in vars(tolvo_sdk) if name.startswith("_") and not name.startswith("__")]
    assert private, "the tests rely on the private hooks"
    assert not set(private) & set(tolvo_sdk.__all__)
    assert not set(private) & set(FULL_ORDER)


@pytest.mark.skipif(hooks.AVAILABLE, reason="this build carries the test hooks")
def test_a_build_without_test_hooks_adds_nothing_underscored():
    assert {name for name in vars(tolvo_sdk) if name.startswith("_")} == MODULE_DUNDERS | {"__version__"}


@pytest.mark.parametrize("name", ENUM_CLASSES)
def test_classes_show_as_builtins(name):
    cls = getattr(tolvo_sdk, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"


@pytest.mark.parametrize("name", ["sync_time", pytest.param("_emit_log", marks=hooks.needed)])
def test_functions_belong_to_the_module(name):
    function = getattr(tolvo_sdk, name)
    assert function.__module__ == "tolvo_sdk"
    assert function.__self__ is tolvo_sdk
    assert function.__name__ == name
    assert inspect.isbuiltin(function)


def test_import_is_clean_under_warnings_as_errors_and_starts_no_thread(run_fresh):
    result = run_fresh("""
        import os, warnings
        warnings.simplefilter("error")
        before = len(os.listdir("/proc/self/task"))
        import tolvo_sdk
        print(len(os.listdir("/proc/self/task")) - before)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0"


def test_import_registers_exactly_one_exit_hook(run_fresh):
    result = run_fresh("""
        import atexit, logging  # logging registers an exit hook of its own
        before = atexit._ncallbacks()
        import tolvo_sdk
        print(atexit._ncallbacks() - before)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "1"


def test_a_second_initialisation_in_one_process_fails(run_fresh):
    result = run_fresh("""
        import sys
        import tolvo_sdk
        del sys.modules["tolvo_sdk"]
        try:
            import tolvo_sdk
        except ImportError as error:
            print("ImportError:", error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ImportError: ")
    assert "already initialised" in result.stdout


def test_import_fails_when_logging_cannot_be_imported(run_fresh):
    result = run_fresh("""
        import sys
        sys.modules["logging"] = None
        try:
            import tolvo_sdk
        except ImportError as error:
            print(error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Failed to initialize python logging")
    assert "logging" in result.stdout[len("Failed to initialize python logging"):]
