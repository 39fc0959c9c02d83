#pragma once
// The BLE core's event callback slots: setters for the layers above, runners for the
// adapter, scan, connection and notification code.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qv_ble_core/types.hpp"

namespace qv_ble_core {

using AdapterStateCallback = std::function<void(AdapterState)>;
using DeviceDiscoveredCallback = std::function<void(ScanResult)>;
using ConnectionStateCallback = std::function<void(const std::string& device_id, PeripheralConnectionState)>;
using BatteryLevelCallback = std::function<void(const std::string& device_id, std::uint8_t level)>;
using ReceivedDataCallback =
    std::function<void(const std::string& device_id, std::vector<std::uint8_t> bytes)>;

// Each setter replaces its slot's callable; an empty callable empties the slot.
void set_core_adapter_state_callback(AdapterStateCallback callback);
void set_core_device_discovered_callback(DeviceDiscoveredCallback callback);
void set_core_connection_state_callback(ConnectionStateCallback callback);
void set_core_battery_level_callback(BatteryLevelCallback callback);
void set_core_received_data_callback(ReceivedDataCallback callback);

// Discovered devices are reported only until the scan stops.
void clear_core_device_discovered_callback();
bool has_core_device_discovered_callback();

void run_adapter_state_callback(AdapterState state);
void run_device_discovered_callback(ScanResult result);
void run_connection_state_callback(const Address& address, PeripheralConnectionState state);
void run_battery_level_callback(const Address& address, std::uint8_t level);
void run_received_data_callback(const std::string& device_id, std::vector<std::uint8_t> bytes);

}  // namespace qv_ble_core
