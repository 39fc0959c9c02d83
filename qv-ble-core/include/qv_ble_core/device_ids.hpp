#pragma once
// Device id text <-> peripheral address.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "qv_ble_core/types.hpp"

namespace qv_ble_core::device_ids {

struct MalformedDeviceId {
    std::string text;
    std::string message() const;
};

// Six colon-separated base-16 bytes of either case, most significant first.
tolvo_sdk::core::Result<Address, MalformedDeviceId> parse_mac_address(std::string_view text);

// AA:BB:CC:DD:EE:FF: the device id text of a BLE peripheral.
std::string format_mac_address(const Address& address);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace qv_ble_core::device_ids
