#pragma once
// How the mock device reads a written frame: like a headset that trusts its link, it takes
// the module bytes and the payload by position and checks neither magic, length nor CRC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvo_sdk::testing {

struct MockFrameParts {
    std::uint8_t source = 0;
    std::uint8_t destination = 0;
    std::span<const std::uint8_t> payload;  // between the header and the CRC
};

inline constexpr std::size_t kMockFrameMinLength = 14;

// Nothing for a frame shorter than a header and a CRC.
std::optional<MockFrameParts> split_mock_frame(std::span<const std::uint8_t> frame);

}  // namespace tolvo_sdk::testing
