#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

constexpr py::ClassEntry kRecordClasses[] = {
    {"KeyConfig", &key_config_type},   {"BLEDeviceInfo", &ble_device_info_type},
    {"ScanResult", &scan_result_type}, {"EEGData", &eeg_data_type},
    {"IMUData", &imu_data_type},       {"IMUSample", &imu_sample_type},
    {"PPGData", &ppg_data_type},
};

}  // namespace

std::span<const py::ClassEntry> record_class_entries() {
    return kRecordClasses;
}

}  // namespace tolvo_sdk::python
