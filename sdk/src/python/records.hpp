#pragma once
// The record classes handed to Python: the sensor records (EEGData with its
// ChannelStatus entries, IMUData with its IMUSamples, PPGData), the BLE core's ScanResult
// and BLEDeviceInfo, and KeyConfig, the one record the application builds itself.

#include <array>
#include <optional>

#include "model/types.hpp"
#include "python/py/class_builder.hpp"
#include "python/py/convert.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "qv_ble_core/types.hpp"

namespace tolvo_sdk::python {

// New Python objects holding the record; empty with a Python error set on failure.
py::Ref make_eeg_data(model::EegRecord record);
py::Ref make_imu_data(model::ImuRecord record);
py::Ref make_ppg_data(model::PpgRecord record);
py::Ref make_scan_result(qv_ble_core::ScanResult result);
py::Ref make_ble_device_info(qv_ble_core::BLEDeviceInfo info);
py::Ref make_key_config(model::KeyConfig config);

// The record inside `object`, or nullptr when it is no object of that class.
const model::EegRecord* eeg_record_of(PyObject* object);
const model::ImuRecord* imu_record_of(PyObject* object);
const model::PpgRecord* ppg_record_of(PyObject* object);
const qv_ble_core::ScanResult* scan_result_of(PyObject* object);
const model::KeyConfig* key_config_of(PyObject* object);

// Borrowed type objects, created on first use; nullptr with a Python error set on failure.
PyTypeObject* eeg_data_type();
PyTypeObject* imu_data_type();
PyTypeObject* imu_sample_type();
PyTypeObject* ppg_data_type();
PyTypeObject* scan_result_type();
PyTypeObject* ble_device_info_type();
PyTypeObject* key_config_type();

// The seven record classes that are module attributes; ChannelStatus is reached only
// through EEGData.
inline constexpr std::array kRecordClasses{
    py::ClassEntry{"KeyConfig", &key_config_type},   py::ClassEntry{"BLEDeviceInfo", &ble_device_info_type},
    py::ClassEntry{"ScanResult", &scan_result_type}, py::ClassEntry{"EEGData", &eeg_data_type},
    py::ClassEntry{"IMUData", &imu_data_type},       py::ClassEntry{"IMUSample", &imu_sample_type},
    py::ClassEntry{"PPGData", &ppg_data_type},
};

}  // namespace tolvo_sdk::python

namespace tolvo_sdk::python::py {

// A KeyConfig object's values, for functions that take one.
template <>
struct Converter<model::KeyConfig> {
    static std::optional<model::KeyConfig> from_python(PyObject* object);
};

}  // namespace tolvo_sdk::python::py
