#pragma once
// CRC-16/MODBUS: polynomial 0x8005 processed bit-reflected, initial value 0xFFFF, no
// final XOR. Frames carry it little-endian after the payload.

#include <cstdint>
#include <span>

namespace tolvo_sdk::core {

inline constexpr std::uint16_t kCrc16Initial = 0xFFFF;

// Continues a running CRC over more bytes, so a frame can be checked piece by piece.
std::uint16_t crc16_update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

inline std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    return crc16_update(kCrc16Initial, bytes);
}

}  // namespace tolvo_sdk::core
