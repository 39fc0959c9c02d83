#include "python/callbacks.hpp"

#include <cstdint>
#include <string>

#include "core/log.hpp"
#include "model/callback_slots.hpp"
#include "model/types.hpp"
#include "python/enums.hpp"
#include "python/py/logged_exception.hpp"
#include "python/records.hpp"
#include "qv_ble_core/callbacks.hpp"

namespace tolvo_sdk::python {
namespace {

constinit core::Logger log{"tolvo_sdk::python::callbacks"};

using model::EegRecord;
using qv_ble_core::AdapterState;
using qv_ble_core::PeripheralConnectionState;
using qv_ble_core::ScanResult;

py::Ref eeg_arguments(const std::string& device_id, EegRecord record) {
    return py::to_python_tuple(device_id, make_eeg_data(std::move(record)));
}
py::Ref imu_arguments(const std::string& device_id, model::ImuRecord record) {
    return py::to_python_tuple(device_id, make_imu_data(std::move(record)));
}
py::Ref ppg_arguments(const std::string& device_id, model::PpgRecord record) {
    return py::to_python_tuple(device_id, make_ppg_data(std::move(record)));
}
py::Ref event_arguments(const std::string& device_id, std::uint8_t code, std::uint32_t value) {
    return py::to_python_tuple(device_id, code, value);
}
py::Ref device_event_arguments(const std::string& device_id, std::uint8_t code, std::uint32_t first,
                               std::uint32_t second) {
    return py::to_python_tuple(device_id, code, first, second);
}
py::Ref adapter_state_arguments(AdapterState state) {
    return py::to_python_tuple(qv_ble_core::state_name(state));
}
// Python numbers the states from Disconnected, the BLE core from Connecting.
py::Ref connection_state_arguments(const std::string& device_id, PeripheralConnectionState state) {
    const auto python_state = (static_cast<std::int64_t>(state) + 1) % 4;
    return py::to_python_tuple(device_id, enum_variant(EnumKind::ConnectionState, python_state));
}
py::Ref battery_level_arguments(const std::string& device_id, std::uint8_t level) {
    return py::to_python_tuple(device_id, level);
}
py::Ref device_discovered_arguments(ScanResult result) {
    return py::to_python_tuple(make_scan_result(std::move(result)));
}

constexpr CallbackKind<void(const std::string&, EegRecord)> kEeg{"eeg_data_callback", &eeg_arguments};
constexpr CallbackKind<void(const std::string&, model::ImuRecord)> kImu{"imu_data_callback", &imu_arguments};
constexpr CallbackKind<void(const std::string&, model::PpgRecord)> kPpg{"ppg_data_callback", &ppg_arguments};
constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t)> kHostEvent{
    "host_event_callback", &event_arguments};
constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t)> kAudioEvent{
    "audio_event_callback", &event_arguments};
constexpr CallbackKind<void(const std::string&, std::uint8_t, std::uint32_t, std::uint32_t)> kDeviceEvent{
    "device_event_callback", &device_event_arguments};
constexpr CallbackKind<void(AdapterState)> kAdapterState{"adapter_state_callback", &adapter_state_arguments};
constexpr CallbackKind<void(const std::string&, PeripheralConnectionState)> kConnectionState{
    "connection_state_callback", &connection_state_arguments};
constexpr CallbackKind<void(const std::string&, std::uint8_t)> kBatteryLevel{"battery_level_callback",
                                                                             &battery_level_arguments};
constexpr CallbackKind<void(ScanResult)> kDeviceDiscovered{"device_discovered_callback",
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

// Every whole sample becomes six channels referred to the mean of both ear references
// before the interpreter lock is taken.
void set_eeg_data_reref_callback(py::SharedCallable callable) {
    auto& slot = model::callback_slots().eeg;
    if (!callable) {
        slot.clear();
        return;
    }
    slot.set([deliver = PythonCallback{kEeg, std::move(callable)}](const std::string& device_id,
                                                                   EegRecord record) {
        deliver(device_id, model::rereferenced(record));
    });
}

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

using model::CallbackSlots;

const py::FunctionEntry kCallbackSetters[] = {
    py::function<"set_adapter_state_callback(callback)",
                 &set_core<&qv_ble_core::set_core_adapter_state_callback, kAdapterState>>(""),
    py::function<"set_device_discovered_callback(callback)",
                 &set_core<&qv_ble_core::set_core_device_discovered_callback, kDeviceDiscovered>>(""),
    py::function<"set_connection_state_callback(callback)",
                 &set_core<&qv_ble_core::set_core_connection_state_callback, kConnectionState>>(""),
    py::function<"set_battery_level_callback(callback)",
                 &set_core<&qv_ble_core::set_core_battery_level_callback, kBatteryLevel>>(""),
    py::function<"set_eeg_data_callback(callback)", &set_dispatched<&CallbackSlots::eeg, kEeg>>(
        "Set EEG data callback (raw 7-channel data, ch6 = REF1 - REF2).\n\n"
        "The callback receives (device_id: str, data: EEGData) for every EEG packet. Replaces the "
        "re-referencing callback; None removes it."),
    py::function<"set_eeg_data_reref_callback(callback)", &set_eeg_data_reref_callback>(
        "Set EEG data callback with linked-ear average corrected 6-channel data.\n\n"
        "The callback receives (device_id: str, data: EEGData) for every EEG packet, each whole sample's "
        "six channels less half of REF1. Replaces the raw EEG callback; None removes it."),
    py::function<"set_imu_data_callback(callback)", &set_dispatched<&CallbackSlots::imu, kImu>>(
        "Set IMU data callback\n\nThe callback receives (device_id: str, data: IMUData); None removes it."),
    py::function<"set_ppg_data_callback(callback)", &set_dispatched<&CallbackSlots::ppg, kPpg>>(
        "Set PPG data callback\n\nThe callback receives (device_id: str, data: PPGData); None removes it."),
    py::function<"set_device_event_callback(callback)",
                 &set_dispatched<&CallbackSlots::device_event, kDeviceEvent>>(""),
    py::function<"set_audio_event_callback(callback)",
                 &set_dispatched<&CallbackSlots::audio_event, kAudioEvent>>(""),
    py::function<"set_host_event_callback(callback)",
                 &set_dispatched<&CallbackSlots::host_event, kHostEvent>>(""),
};

}  // namespace

void log_callback_error(std::string_view name) {
    py::log_raised_exception(log, "Error calling " + std::string(name) + ": ");
}

std::span<const py::FunctionEntry> callback_setter_entries() {
    return kCallbackSetters;
}

}  // namespace tolvo_sdk::python
