// Varint and zigzag encodings at every length boundary.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "proto/wire/reader.hpp"
#include "proto/wire/varint.hpp"

namespace tolvo_sdk::proto::wire {
namespace {

struct VarintCase {
    std::uint64_t value;
    std::vector<std::uint8_t> bytes;
};

TEST(ProtoWireVarint, EncodesAndDecodesEveryLength) {
    const std::vector<VarintCase> cases = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {1ull << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, kMaxVarintLen> buffer{};
        std::uint8_t* end = write_varint(buffer.data(), c.value);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), end), c.bytes) << c.value;
        EXPECT_EQ(varint_len(c.value), c.bytes.size()) << c.value;

        Reader reader(c.bytes.data(), c.bytes.data() + c.bytes.size());
        std::uint64_t decoded = 0;
        ASSERT_TRUE(reader.read_varint(decoded)) << c.value;
        EXPECT_EQ(decoded, c.value);
        EXPECT_TRUE(reader.at_limit());
    }
}

TEST(ProtoWireVarint, ZigzagMapsSignedOntoSmallUnsigned) {
    struct Case {
        std::int32_t value;
        std::uint32_t zigzag;
    };
    const Case cases[] = {{0, 0},
                          {-1, 1},
                          {1, 2},
                          {-2, 3},
                          {-5, 9},
                          {2147483647, 4294967294u},
                          {std::numeric_limits<std::int32_t>::min(), 4294967295u}};
    for (const auto& c : cases) {
        EXPECT_EQ(zigzag_encode(c.value), c.zigzag) << c.value;
        EXPECT_EQ(zigzag_decode(c.zigzag), c.value) << c.value;
    }
    EXPECT_EQ(int32_as_varint(-1), ~0ull);
}

}  // namespace
}  // namespace tolvo_sdk::proto::wire
