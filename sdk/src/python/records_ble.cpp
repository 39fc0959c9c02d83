// ScanResult and BLEDeviceInfo, the BLE core's records as Python sees them.

#include <fmt/format.h>

#include "python/py/record_class.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

using qv_ble_core::BLEDeviceInfo;
using qv_ble_core::ScanResult;

const py::RecordGetter<ScanResult> kScanGetters[] = {
    {"id", "Device id (the peripheral's address, AA:BB:CC:DD:EE:FF)",
     [](const ScanResult& r) { return py::to_python(r.id); }},
    {"name", "Advertised local name (\"N/A\" when the device advertises none)",
     [](const ScanResult& r) { return py::to_python(r.name); }},
    {"rssi", "Received signal strength in dBm", [](const ScanResult& r) { return py::to_python(r.rssi); }},
    {"service_uuids", "Service UUIDs advertised by the device (used for automatic device type detection)",
     [](const ScanResult& r) { return py::to_python(r.service_uuids); }},
};

// Texts go in as they are: the repr is for reading, not for eval.
std::string scan_repr(const ScanResult& r) {
    return fmt::format("ScanResult(id='{}', name='{}', rssi={}, services={})", r.id, r.name, r.rssi,
                       r.service_uuids.size());
}

const py::RecordClassDef<ScanResult> kScanDef{"ScanResult", "BLE 扫描结果", kScanGetters, &scan_repr};
using ScanResultClass = py::RecordClass<ScanResult, kScanDef>;

const py::RecordGetter<BLEDeviceInfo> kInfoGetters[] = {
    {"manufacturer", "Manufacturer name",
     [](const BLEDeviceInfo& r) { return py::to_python(r.manufacturer); }},
    {"model", "Model number", [](const BLEDeviceInfo& r) { return py::to_python(r.model); }},
    {"serial", "Serial number", [](const BLEDeviceInfo& r) { return py::to_python(r.serial); }},
    {"hardware", "Hardware revision", [](const BLEDeviceInfo& r) { return py::to_python(r.hardware); }},
    {"firmware", "Firmware revision", [](const BLEDeviceInfo& r) { return py::to_python(r.firmware); }},
};

std::string info_repr(const BLEDeviceInfo& r) {
    return fmt::format(
        "BLEDeviceInfo(manufacturer='{}', model='{}', serial='{}', hardware='{}', firmware='{}')",
        r.manufacturer, r.model, r.serial, r.hardware, r.firmware);
}

const py::RecordClassDef<BLEDeviceInfo> kInfoDef{
    "BLEDeviceInfo",
    "BLE 传输层结构体\n\n为 Python 绑定在本地保留的定义，并用于从 BLE 核心库的类型转换而来。", kInfoGetters,
    &info_repr};
using DeviceInfoClass = py::RecordClass<BLEDeviceInfo, kInfoDef>;

}  // namespace

py::Ref make_scan_result(ScanResult result) {
    return ScanResultClass::make(std::move(result));
}

const ScanResult* scan_result_of(PyObject* object) {
    return ScanResultClass::value_of(object);
}

py::Ref make_ble_device_info(BLEDeviceInfo info) {
    return DeviceInfoClass::make(std::move(info));
}

PyTypeObject* scan_result_type() {
    return ScanResultClass::type();
}

PyTypeObject* ble_device_info_type() {
    return DeviceInfoClass::type();
}

}  // namespace tolvo_sdk::python
