/*
 * Compile-time UUID constants: the headset's service and its two characteristics spelled out in
 * full, and the standard characteristics derived from their 16-bit assigned numbers.
 */
#pragma once
// GATT identifiers of the headset and of the standard services the core reads.

#include <cstdint>

#include "core/uuid.hpp"

namespace qv_ble_core {

using tolvo_sdk::core::Uuid;

// This service and the two characteristics below share every byte except byte 5, which runs from
// 0x01 to 0x03.
inline constexpr Uuid kHeadsetServiceUuid{0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x01, 0xae, 0x20,
                                          0xbf, 0x63, 0x02, 0x42, 0xac, 0x13, 0x00, 0x02};
inline constexpr Uuid kTxCharacteristicUuid{0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x02, 0xae, 0x20,
                                            0xbf, 0x63, 0x02, 0x42, 0xac, 0x13, 0x00, 0x02};
inline constexpr Uuid kRxCharacteristicUuid{0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x03, 0xae, 0x20,
                                            0xbf, 0x63, 0x02, 0x42, 0xac, 0x13, 0x00, 0x02};

// Standard 16-bit assigned numbers on the Bluetooth base UUID.
constexpr Uuid bluetooth_uuid16(std::uint16_t short_uuid) {
    // The 16-bit number fills bytes 2 and 3, high byte first: for 0x2A19 they become 0x2A and
    // 0x19, while the other fourteen bytes stay fixed.
    return Uuid{0x00,
                0x00,
                static_cast<std::uint8_t>(short_uuid >> 8),
                static_cast<std::uint8_t>(short_uuid & 0xFF),
                0x00,
                0x00,
                0x10,
                0x00,
                0x80,
                0x00,
                0x00,
                0x80,
                0x5f,
                0x9b,
                0x34,
                0xfb};
}

// Because bluetooth_uuid16 is constexpr, each of these constants is computed at compile time.
inline constexpr Uuid kBatteryLevelUuid = bluetooth_uuid16(0x2A19);
inline constexpr Uuid kManufacturerNameUuid = bluetooth_uuid16(0x2A29);
inline constexpr Uuid kModelNumberUuid = bluetooth_uuid16(0x2A24);
inline constexpr Uuid kSerialNumberUuid = bluetooth_uuid16(0x2A25);
inline constexpr Uuid kHardwareRevisionUuid = bluetooth_uuid16(0x2A27);
inline constexpr Uuid kFirmwareRevisionUuid = bluetooth_uuid16(0x2A26);

}  // namespace qv_ble_core
