#pragma once
// Byte layout of a frame: 12-byte header, protobuf payload, CRC-16 of header and payload.
//
//   0..3  "VMBL"        7..8  payload length, little-endian   11  reserved (0)
//   4     family (2)    9     source module                   12..  payload
//   5     project 0x20  10    destination module              then  CRC-16, little-endian
//   6     0x01

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvo_sdk::proto {

inline constexpr std::uint8_t kFamilyTolvo = 0x02;
inline constexpr std::uint8_t kProjectId = 0x20;
inline constexpr std::uint8_t kHeaderVersion = 2;
inline constexpr std::uint8_t kReservedByte = 0x00;

inline constexpr std::array<std::uint8_t, 7> kHeaderPrefix{'V',          'M',        'B', 'L',
                                                           kFamilyTolvo, kProjectId, 0x01};

inline constexpr std::size_t kLengthOffset = 7;
inline constexpr std::size_t kSourceOffset = 9;
inline constexpr std::size_t kDestinationOffset = 10;
inline constexpr std::size_t kHeaderLength = 12;
inline constexpr std::size_t kCrcLength = 2;
inline constexpr std::size_t kFrameOverhead = kHeaderLength + kCrcLength;
// The length field is 16 bits wide.
inline constexpr std::size_t kMaxPayloadLength = 0xFFFF;

// Module numbers written in the header.
inline constexpr std::uint8_t kAppModule = 0;
inline constexpr std::uint8_t kMcuModule = 1;

// A complete frame whose CRC has been checked; views into the parser's buffer.
struct FrameView {
    std::uint8_t source = 0;
    std::uint8_t destination = 0;
    std::span<const std::uint8_t> payload;
    std::span<const std::uint8_t> bytes;
};

inline std::uint16_t read_u16_le(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace tolvo_sdk::proto
