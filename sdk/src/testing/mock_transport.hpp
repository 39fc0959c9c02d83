#pragma once
// The mock command responder: the answer a headset would give to one written frame, so
// that commands complete without hardware. Firmware-update requests go to the mock
// firmware-update responder with the process-wide MockOtaState first.

#include <cstdint>
#include <optional>
#include <span>

#include "proto/msg_builder.hpp"

namespace tolvo_sdk::testing {

// The reply frame (headset to application, with the request's message id), or nothing for
// a frame that is too short, does not decode or is itself a reply. The CRC is not checked.
// Its records are written after the MockOtaState lock is released.
std::optional<proto::Frame> generate_mock_response(std::span<const std::uint8_t> frame);

}  // namespace tolvo_sdk::testing
