#pragma once
// Records and states that the BLE core hands to its callbacks.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_ble_core {

// A peripheral's 48-bit address, most significant byte first.
using Address = std::array<std::uint8_t, 6>;

enum class AdapterState : std::uint8_t { Unknown = 0, PoweredOn = 1, PoweredOff = 2 };

enum class PeripheralConnectionState : std::uint8_t {
    Connecting = 0,
    Connected = 1,
    Disconnecting = 2,
    Disconnected = 3,
};

std::string_view state_name(AdapterState state);
std::string_view state_name(PeripheralConnectionState state);

// Name reported for a device that advertises none.
inline constexpr std::string_view kUnnamedDevice = "N/A";

struct ScanResult {
    std::string id;
    std::string name;
    // dBm; 0 when unknown.
    std::int16_t rssi = 0;
    // Lower-case hyphenated, in the order the platform reported them.
    std::vector<std::string> service_uuids;

    bool operator==(const ScanResult&) const = default;
};

struct BLEDeviceInfo {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string hardware;
    std::string firmware;

    bool operator==(const BLEDeviceInfo&) const = default;
};

// BLEDeviceInfo { manufacturer: "...", ... }, the form used in log records.
std::string debug_string(const BLEDeviceInfo& info);

}  // namespace qv_ble_core
