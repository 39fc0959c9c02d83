#include "python/callback_setters.hpp"

#include "python/enums.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python::callback_rows {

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

}  // namespace tolvo_sdk::python::callback_rows
