"""Every published name of tolvo_sdk in registration order, which is also the order of
`__all__`, written out apart from the module's binding tables so that it checks them.
Shared by the tests and scripts/pip-check, which holds the installed module to exactly
these names."""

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

# The attributes Python gives every extension module, and `__all__`: nothing else of the
# module's may start with "_" unless its build carries the test hooks.
MODULE_DUNDERS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__"}
