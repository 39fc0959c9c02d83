#pragma once
// The setters of the six dispatched kinds and of the BLE core's four event callbacks. The
// published order places set_meditation_filter_mode after the EEG setters, so they come in
// two runs.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "model/callback_slots.hpp"
#include "model/types.hpp"
#include "python/callbacks.hpp"
#include "python/py/function.hpp"
#include "qv_ble_core/callbacks.hpp"

namespace tolvo_sdk::python {
namespace callback_rows {

using model::EegRecord;
using qv_ble_core::AdapterState;
using qv_ble_core::PeripheralConnectionState;
using qv_ble_core::ScanResult;

py::Ref eeg_arguments(const std::string& device_id, EegRecord record);
py::Ref imu_arguments(const std::string& device_id, model::ImuRecord record);
py::Ref ppg_arguments(const std::string& device_id, model::PpgRecord record);
py::Ref event_arguments(const std::string& device_id, std::uint8_t code, std::uint32_t value);
py::Ref device_event_arguments(const std::string& device_id, std::uint8_t code, std::uint32_t first,
                               std::uint32_t second);
py::Ref adapter_state_arguments(AdapterState state);
py::Ref connection_state_arguments(const std::string& device_id, PeripheralConnectionState state);
py::Ref battery_level_arguments(const std::string& device_id, std::uint8_t level);
py::Ref device_discovered_arguments(ScanResult result);

inline constexpr CallbackKind<void(const std::string&, EegRecord)> kEeg{"eeg_data_callback", &eeg_arguments};
inline constexpr CallbackKind<void(const std::string&, model::ImuRecord)> kImu{"imu_data_callback",
                                                                               &imu_arguments};
inline constexpr CallbackKind<void(const std::string&, model::PpgRecord)> kPpg{"ppg_data_callback",
                                                                               &ppg_arguments};
inline constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t)> kHostEvent{
    "host_event_callback", &event_arguments};
inline constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t)> kAudioEvent{
    "audio_event_callback", &event_arguments};
inline constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t, std::uint32_t)>
    kDeviceEvent{"device_event_callback", &device_event_arguments};
inline constexpr CallbackKind<void(AdapterState)> kAdapterState{"adapter_state_callback",
                                                                &adapter_state_arguments};
inline constexpr CallbackKind<void(const std::string&, PeripheralConnectionState)> kConnectionState{
    "connection_state_callback", &connection_state_arguments};
inline constexpr CallbackKind<void(const std::string&, std::uint8_t)> kBatteryLevel{"battery_level_callback",
                                                                                    &battery_level_arguments};
inline constexpr CallbackKind<void(ScanResult)> kDeviceDiscovered{"device_discovered_callback",
                                                                  &device_discovered_arguments};

// The six dispatched kinds: None empties the slot, so queued jobs are dropped unseen.
template <auto Slot, const auto& Kind>
void set_dispatched(py::SharedCallable callable) {
    auto& slot = model::callback_slots().*Slot;
    if (!callable) {
        slot.clear();
        return;
    }
    slot.set(PythonCallback{Kind, std::move(callable)});
}

void set_eeg_data_reref_callback(py::SharedCallable callable);

// The BLE core's slots: None stores a callable that does nothing, so the core counts the
// callback as set.
template <auto SetCore, const auto& Kind>
void set_core(py::SharedCallable callable) {
    if (!callable) {
        SetCore([](auto&&...) {});
        return;
    }
    SetCore(PythonCallback{Kind, std::move(callable)});
}

}  // namespace callback_rows

inline constexpr std::array kCoreAndEegCallbackSetters{
    py::function<"set_adapter_state_callback(callback)",
                 &callback_rows::set_core<&qv_ble_core::set_core_adapter_state_callback,
                                          callback_rows::kAdapterState>>(""),
    py::function<"set_device_discovered_callback(callback)",
                 &callback_rows::set_core<&qv_ble_core::set_core_device_discovered_callback,
                                          callback_rows::kDeviceDiscovered>>(""),
    py::function<"set_connection_state_callback(callback)",
                 &callback_rows::set_core<&qv_ble_core::set_core_connection_state_callback,
                                          callback_rows::kConnectionState>>(""),
    py::function<"set_battery_level_callback(callback)",
                 &callback_rows::set_core<&qv_ble_core::set_core_battery_level_callback,
                                          callback_rows::kBatteryLevel>>(""),
    py::function<"set_eeg_data_callback(callback)",
                 &callback_rows::set_dispatched<&model::CallbackSlots::eeg, callback_rows::kEeg>>(
        "Set EEG data callback (raw 7-channel data, ch6 = REF1 - REF2).\n\n"
        "The callback receives (device_id: str, data: EEGData) for every EEG packet. Replaces the "
        "re-referencing callback; None removes it."),
    py::function<"set_eeg_data_reref_callback(callback)", &callback_rows::set_eeg_data_reref_callback>(
        "Set EEG data callback with linked-ear average corrected 6-channel data.\n\n"
        "The callback receives (device_id: str, data: EEGData) for every EEG packet, each whole sample's "
        "six channels less half of REF1. Replaces the raw EEG callback; None removes it."),
};

inline constexpr std::array kStreamAndEventCallbackSetters{
    py::function<"set_imu_data_callback(callback)",
                 &callback_rows::set_dispatched<&model::CallbackSlots::imu, callback_rows::kImu>>(
        "Set IMU data callback\n\nThe callback receives (device_id: str, data: IMUData); None removes it."),
    py::function<"set_ppg_data_callback(callback)",
                 &callback_rows::set_dispatched<&model::CallbackSlots::ppg, callback_rows::kPpg>>(
        "Set PPG data callback\n\nThe callback receives (device_id: str, data: PPGData); None removes it."),
    py::function<
        "set_device_event_callback(callback)",
        &callback_rows::set_dispatched<&model::CallbackSlots::device_event, callback_rows::kDeviceEvent>>(""),
    py::function<
        "set_audio_event_callback(callback)",
        &callback_rows::set_dispatched<&model::CallbackSlots::audio_event, callback_rows::kAudioEvent>>(""),
    py::function<
        "set_host_event_callback(callback)",
        &callback_rows::set_dispatched<&model::CallbackSlots::host_event, callback_rows::kHostEvent>>(""),
};

}  // namespace tolvo_sdk::python
