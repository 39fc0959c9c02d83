#pragma once
// Base-128 varints and zigzag: the integer encodings of the protobuf wire format.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tolvo_sdk::proto::wire {

inline constexpr std::size_t kMaxVarintLen = 10;

constexpr std::size_t varint_len(std::uint64_t value) {
    // Every 7 significant bits take one byte; zero still takes one.
    return static_cast<std::size_t>((std::bit_width(value | 1) + 6) / 7);
}

// Writes `value` at `out` and returns the position after it; the caller has reserved the room.
inline std::uint8_t* write_varint(std::uint8_t* out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

constexpr std::uint32_t zigzag_encode(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

constexpr std::int32_t zigzag_decode(std::uint32_t value) {
    return static_cast<std::int32_t>((value >> 1) ^ (~(value & 1) + 1));
}

// Negative int32 values travel sign-extended to 64 bits, as ten bytes.
constexpr std::uint64_t int32_as_varint(std::int32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace tolvo_sdk::proto::wire
