#include "testing/mock_frame.hpp"

#include "proto/frame.hpp"

namespace tolvo_sdk::testing {

static_assert(kMockFrameMinLength == proto::kFrameOverhead);

std::optional<MockFrameParts> split_mock_frame(std::span<const std::uint8_t> frame) {
    if (frame.size() < kMockFrameMinLength) return std::nullopt;
    return MockFrameParts{
        .source = frame[proto::kSourceOffset],
        .destination = frame[proto::kDestinationOffset],
        .payload = frame.subspan(proto::kHeaderLength, frame.size() - proto::kFrameOverhead),
    };
}

}  // namespace tolvo_sdk::testing
