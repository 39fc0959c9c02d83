#pragma once
// The loop-back transport: installed as the global write callback, it answers every frame
// written to a device with the mock command responder's reply, fed back into that
// device's receive path 10 ms later, as if a headset had answered.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "model/callback_slots.hpp"

namespace tolvo_sdk::testing {

inline constexpr std::chrono::milliseconds kMockReplyDelay{10};

// Where a reply goes: the device's receive path in the module, something else in tests.
using DeliverReply = std::function<void(std::string device_id, std::span<const std::uint8_t> reply)>;

// The hook returns at once; the reply follows on a runtime timer (the calling thread's
// runtime, else the shared one). It never fails: the write always counts as done.
model::WriteCallback make_mock_write_hook(DeliverReply deliver);

// Installs the hook over the receive path as the global write callback, replacing any.
void setup_mock_transport();

}  // namespace tolvo_sdk::testing
