#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "core/crc16.hpp"

namespace tolvo_sdk::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The augmented form of the same CRC (register seeded with 0x1557, each byte entering at
// the top, two zero bytes flushed at the end), with its table computed bit by bit: an
// oracle that shares no code with the implementation.
std::uint16_t augmented_crc16(std::span<const std::uint8_t> bytes) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t value = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
        table[i] = value;
    }
    std::uint16_t crc = 0x1557;
    for (const auto b : bytes) crc = static_cast<std::uint16_t>(((b << 8) | (crc >> 8)) ^ table[crc & 0xFF]);
    for (int flush = 0; flush < 2; ++flush) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[crc & 0xFF]);
    return crc;
}

struct KnownValue {
    const char* name;
    std::vector<std::uint8_t> input;
    std::uint16_t crc;
};

TEST(Crc16, KnownValues) {
    const std::vector<KnownValue> cases = {
        {"check string", bytes_of("123456789"), 0x4B37},
        {"no bytes", {}, 0xFFFF},
        {"empty request header",
         {0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00},
         0x20A5},
        {"get_device_info request",
         {0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x04, 0x00, 0x00, 0x01, 0x00, 0x08, 0x01, 0x18, 0x01},
         0xA689},
    };
    for (const auto& c : cases) EXPECT_EQ(crc16(c.input), c.crc) << c.name;
}

TEST(Crc16, AgreesWithAugmentedFormOnRandomInputs) {
    std::mt19937 rng(1234);
    for (std::size_t length = 0; length < 600; length += 7) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(crc16(data), augmented_crc16(data)) << "length " << length;
    }
}

TEST(Crc16, UpdateInPiecesEqualsWhole) {
    const auto data = bytes_of("VMBL frame bytes split anywhere give one checksum");
    const auto whole = crc16(data);
    for (std::size_t split = 0; split <= data.size(); ++split) {
        const std::span all(data);
        EXPECT_EQ(crc16_update(crc16(all.first(split)), all.subspan(split)), whole) << "split " << split;
    }
}

TEST(Crc16, EverySingleBitFlipChangesTheChecksum) {
    std::vector<std::uint8_t> frame{0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x04,
                                    0x00, 0x00, 0x01, 0x00, 0x08, 0x01, 0x18, 0x01};
    const auto original = crc16(frame);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            frame[i] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_NE(crc16(frame), original) << "byte " << i << " bit " << bit;
            frame[i] ^= static_cast<std::uint8_t>(1u << bit);
        }
    }
}

}  // namespace
}  // namespace tolvo_sdk::core
