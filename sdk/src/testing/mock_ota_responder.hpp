#pragma once
// The simulated headset's side of a firmware update: answers start, reboot and data-segment
// requests, keeps the received image and at the end checks its size, MD5 and SHA-256
// against the start request, as a real headset would.

#include <cstdint>
#include <optional>
#include <span>

#include "proto/msg_builder.hpp"
#include "testing/mock_ota_state.hpp"

namespace tolvo_sdk::testing {

// The reply frame for a firmware-update request; nothing for any other frame (too short,
// undecodable, a reply, no `ota_req`) and for a command without data that it does not
// answer. The caller holds the state's lock.
std::optional<proto::Frame> respond_to_ota(MockOtaState& state, std::span<const std::uint8_t> frame);

}  // namespace tolvo_sdk::testing
