/*
 * Lists the 120 published names as a constexpr table, each marked as a constant, class or
 * function. count_of tallies the rows of one kind. The static_asserts below require 4 constants,
 * 22 classes and 94 functions, the same totals registration.cpp asserts against its binding
 * tables. The table holds names and kinds only, no values, so it can be read without any Python
 * object existing.
 */
#pragma once
// The module's published names in the order they are added, which is also the order
// of `__all__`. Each group of classes and functions adds its table to registration.cpp;
// a name whose group has not landed yet is skipped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvo_sdk::python {

// Stored as uint8 to keep each row small. Constant is the zero value, which matters for any row
// left unfilled in the array below.
enum class NameKind : std::uint8_t { Constant, Class, Function };

// The string_view points into string literals, so the table needs no storage of its own and stays
// constexpr.
struct PublicName {
    std::string_view name;
    NameKind kind;
};

// The size is fixed at 120. More initializers fail to compile. Fewer leave trailing rows
// value-initialized to an empty name of kind Constant, which lifts the Constant count above 4 and
// fails the assert.
inline constexpr std::array<PublicName, 120> kRegistrationOrder{{
    {"__version__", NameKind::Constant},
    {"TOLVO_SERVICE_UUID", NameKind::Constant},
    {"TOLVO_TX_CHARACTERISTIC_UUID", NameKind::Constant},
    {"TOLVO_RX_CHARACTERISTIC_UUID", NameKind::Constant},

    {"ConnectionState", NameKind::Class},
    {"MsgType", NameKind::Class},
    {"ImuSr", NameKind::Class},
    {"EegFt", NameKind::Class},
    {"WearDetectionMode", NameKind::Class},
    {"AncMode", NameKind::Class},
    {"AncLevel", NameKind::Class},
    {"VolumeKeyAction", NameKind::Class},
    {"KeyAction", NameKind::Class},
    {"KeyConfig", NameKind::Class},
    {"BLEDeviceInfo", NameKind::Class},
    {"ScanResult", NameKind::Class},
    {"EEGData", NameKind::Class},
    {"IMUData", NameKind::Class},
    {"IMUSample", NameKind::Class},
    {"PPGData", NameKind::Class},
    {"TolvoDevice", NameKind::Class},

    {"initialize_central_adapter", NameKind::Function},
    {"start_scan_with_uuids", NameKind::Function},
    {"stop_scan", NameKind::Function},
    {"is_scanning", NameKind::Function},
    {"connect_ble", NameKind::Function},
    {"disconnect_ble", NameKind::Function},
    {"ble_write_value", NameKind::Function},
    {"set_mtu", NameKind::Function},
    {"set_adapter_state_callback", NameKind::Function},
    {"set_device_discovered_callback", NameKind::Function},
    {"set_connection_state_callback", NameKind::Function},
    {"set_battery_level_callback", NameKind::Function},
    {"set_eeg_data_callback", NameKind::Function},
    {"set_eeg_data_reref_callback", NameKind::Function},
    {"set_meditation_filter_mode", NameKind::Function},
    {"set_imu_data_callback", NameKind::Function},
    {"set_ppg_data_callback", NameKind::Function},
    {"set_device_event_callback", NameKind::Function},
    {"set_audio_event_callback", NameKind::Function},
    {"set_host_event_callback", NameKind::Function},
    {"get_device_short_name", NameKind::Function},
    {"set_device_name", NameKind::Function},
    {"get_device_name", NameKind::Function},
    {"setup_device", NameKind::Function},
    {"is_tolvo_device", NameKind::Function},
    {"sync_time", NameKind::Function},
    {"get_device_info", NameKind::Function},
    {"set_eeg_config", NameKind::Function},
    {"set_imu_config", NameKind::Function},
    {"set_ppg_config", NameKind::Function},
    {"get_runtime_info", NameKind::Function},
    {"get_sensor_config", NameKind::Function},
    {"get_software_version", NameKind::Function},
    {"get_product_id", NameKind::Function},
    {"get_color_id", NameKind::Function},
    {"get_headset_status", NameKind::Function},
    {"set_eq_setting", NameKind::Function},
    {"set_key_setting", NameKind::Function},
    {"set_prompt_language", NameKind::Function},
    {"get_connected_devices", NameKind::Function},
    {"factory_reset", NameKind::Function},
    {"set_spatial_audio", NameKind::Function},
    {"set_wear_detection", NameKind::Function},
    {"set_volume_up_long_press", NameKind::Function},
    {"set_volume_down_long_press", NameKind::Function},
    {"set_anc_setting", NameKind::Function},
    {"set_dual_connect", NameKind::Function},
    {"set_game_mode", NameKind::Function},
    {"set_hires_audio", NameKind::Function},
    {"find_headset", NameKind::Function},
    {"announce_identity", NameKind::Function},
    {"request_owner", NameKind::Function},
    {"abort_ota", NameKind::Function},
    {"start_takeover", NameKind::Function},
    {"stop_takeover", NameKind::Function},
    {"takeover_heartbeat", NameKind::Function},
    {"active_host_event_ack", NameKind::Function},
    {"get_battery_event", NameKind::Function},
    {"get_device_event_history", NameKind::Function},
    {"set_debug_enabled", NameKind::Function},
    {"get_eeg_loss_stats", NameKind::Function},
    {"reset_eeg_loss_stats", NameKind::Function},
    {"get_imu_loss_stats", NameKind::Function},
    {"reset_imu_loss_stats", NameKind::Function},
    {"get_ppg_loss_stats", NameKind::Function},
    {"reset_ppg_loss_stats", NameKind::Function},
    {"set_write_callback", NameKind::Function},
    {"build_mock_device_info_response", NameKind::Function},
    {"build_mock_generic_response", NameKind::Function},
    {"generate_mock_response", NameKind::Function},
    {"setup_mock_transport", NameKind::Function},
    {"setup_mock_dfu_transport", NameKind::Function},
    {"get_mock_dfu_state", NameKind::Function},
    {"create_mock_eeg_data", NameKind::Function},
    {"create_mock_eeg_data_with_waveform", NameKind::Function},
    {"create_mock_imu_data", NameKind::Function},
    {"create_mock_device_event", NameKind::Function},
    {"create_mock_ppg_data", NameKind::Function},
    {"create_mock_ppg_data_with_vitals", NameKind::Function},
    {"algo_initialize", NameKind::Function},
    {"algo_shutdown", NameKind::Function},
    {"load_emotion_model", NameKind::Function},
    {"is_emotion_available", NameKind::Function},
    {"set_attention_callback", NameKind::Function},
    {"set_meditation_callback", NameKind::Function},
    {"set_meditation_smoothing_window", NameKind::Function},
    {"set_emotion_callback", NameKind::Function},
    {"set_emotion_quality_callback", NameKind::Function},
    {"set_stress_callback", NameKind::Function},
    {"eeg_engine_feed_data", NameKind::Function},
    {"eeg_engine_feed_emotion_window", NameKind::Function},
    {"create_callback_transport", NameKind::Function},
    {"feed_received_data", NameKind::Function},
    {"destroy_callback_transport", NameKind::Function},

    {"DfuConfig", NameKind::Class},
    {"DfuState", NameKind::Class},
    {"DfuStats", NameKind::Class},
    {"DfuProgress", NameKind::Class},
    {"DfuManager", NameKind::Class},
}};

// A linear scan over all 120 rows, evaluated by the compile-time asserts below.
constexpr std::size_t count_of(NameKind kind) {
    std::size_t count = 0;
    for (const auto& entry : kRegistrationOrder)
        if (entry.kind == kind) ++count;
    return count;
}
// Each kind is checked on its own, so a row that moves between kinds fails even when the total
// stays 120.
static_assert(count_of(NameKind::Constant) == 4);
static_assert(count_of(NameKind::Class) == 22);
static_assert(count_of(NameKind::Function) == 94);

}  // namespace tolvo_sdk::python
