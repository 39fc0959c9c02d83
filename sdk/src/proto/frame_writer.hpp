#pragma once
// Writes a frame around a payload that is appended in place, so encoders can write
// straight into the frame instead of into a buffer that is copied afterwards.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "proto/msg_builder.hpp"

namespace tolvo_sdk::proto {

// The 12 header bytes in a buffer reserved for the whole frame; nothing (and an Error
// record) when `payload_length` does not fit the length field.
std::optional<Frame> start_frame(std::size_t payload_length, std::uint8_t source, std::uint8_t destination);
// Writes the length of what was appended after the header and the CRC; refuses, like
// `start_frame`, a payload that turned out longer than the length field can describe.
std::optional<Frame> finish_frame(Frame frame);

template <typename AppendPayload>
std::optional<Frame> frame_payload(std::size_t payload_length, std::uint8_t source, std::uint8_t destination,
                                   AppendPayload&& append_payload) {
    auto frame = start_frame(payload_length, source, destination);
    if (!frame) return std::nullopt;
    append_payload(*frame);
    return finish_frame(std::move(*frame));
}

}  // namespace tolvo_sdk::proto
