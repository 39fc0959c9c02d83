#pragma once
// The per-device message listener: takes every message the device's parser publishes and
// hands it to the message handler, one at a time in arrival order.

#include <memory>
#include <stop_token>
#include <string>

#include "model/device_state.hpp"
#include "proto/broadcast_handler.hpp"

namespace tolvo_sdk::model {

// Runs until the channel closes (the device's parser is gone) or `stop` is requested; a
// message already taken is handled to its end. Works on `state`, the state the listener
// was created with, so a message handled during the device's removal never registers it
// again.
void run_message_listener(const std::string& device_id, const std::shared_ptr<DeviceState>& state,
                          proto::MessageChannel::Receiver& receiver, std::stop_token stop);

}  // namespace tolvo_sdk::model
