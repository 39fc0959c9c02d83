"""Module entry: version, constants, the published names and their order, import-time
behaviour."""

import inspect

import pytest
import tolvo_sdk

import hooks

# Every published name in registration order; names whose group has not landed yet are
# skipped by the module, so __all__ must be this list with the missing ones left out.
FULL_ORDER = [
    "__version__", "TOLVO_SERVICE_UUID", "TOLVO_TX_CHARACTERISTIC_UUID", "TOLVO_RX_CHARACTERISTIC_UUID",
    "ConnectionState", "MsgType", "ImuSr", "EegFt", "WearDetectionMode", "AncMode", "AncLevel",
    "VolumeKeyAction", "KeyAction", "KeyConfig", "BLEDeviceInfo", "ScanResult", "EEGData", "IMUData",
    "IMUSample", "PPGData", "TolvoDevice",
    "initialize_central_adapter", "start_scan_with_uuids", "stop_scan", "is_scanning", "connect_ble",
    "disconnect_ble", "ble_write_value", "set_mtu", "set_adapter_state_callback",
    "set_device_discovered_callback", "set_connection_state_callback", "set_battery_level_callback",
    "set_eeg_data_callback", "set_eeg_data_reref_callback", "set_meditation_filter_mode",
    "set_imu_data_callback", "set_ppg_data_callback", "set_device_event_callback",
    "set_audio_event_callback", "set_host_event_callback", "get_device_short_name", "set_device_name",
    "get_device_name", "setup_device", "is_tolvo_device", "sync_time", "get_device_info", "set_eeg_config",
    "set_imu_config", "set_ppg_config", "get_runtime_info", "get_sensor_config", "get_software_version",
    "get_product_id", "get_color_id", "get_headset_status", "set_eq_setting", "set_key_setting",
    "set_prompt_language", "get_connected_devices", "factory_reset", "set_spatial_audio",
    "set_wear_detection", "set_volume_up_long_press", "set_volume_down_long_press", "set_anc_setting",
    "set_dual_connect", "set_game_mode", "set_hires_audio", "find_headset", "announce_identity",
    "request_owner", "abort_ota", "start_takeover", "stop_takeover", "takeover_heartbeat",
    "active_host_event_ack", "get_battery_event", "get_device_event_history", "set_debug_enabled",
    "get_eeg_loss_stats", "reset_eeg_loss_stats", "get_imu_loss_stats", "reset_imu_loss_stats",
    "get_ppg_loss_stats", "reset_ppg_loss_stats", "set_write_callback", "build_mock_device_info_response",
    "build_mock_generic_response", "generate_mock_response", "setup_mock_transport",
    "setup_mock_dfu_transport", "get_mock_dfu_state", "create_mock_eeg_data",
    "create_mock_eeg_data_with_waveform", "create_mock_imu_data", "create_mock_device_event",
    "create_mock_ppg_data", "create_mock_ppg_data_with_vitals", "algo_initialize", "algo_shutdown",
    "load_emotion_model", "is_emotion_available", "set_attention_callback", "set_meditation_callback",
    "set_meditation_smoothing_window", "set_emotion_callback", "set_emotion_quality_callback",
    "set_stress_callback", "eeg_engine_feed_data", "eeg_engine_feed_emotion_window",
    "create_callback_transport", "feed_received_data", "destroy_callback_transport",
    "DfuConfig", "DfuState", "DfuStats", "DfuProgress", "DfuManager",
]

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
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__"}
    assert {name for name in vars(tolvo_sdk) if name.startswith("_")} == standard | {"__version__"}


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
