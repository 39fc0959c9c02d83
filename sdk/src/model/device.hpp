#pragma once
// The device registry: per device id one DeviceState, one stream parser and one message
// listener, created together on first use and removed together only by remove_device.
// Ids are compared character for character. Every function may be called from any
// thread; none holds a registry lock while a handler runs or Python is called.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/device_state.hpp"
#include "model/device_write_functions.hpp"
#include "model/packet_loss.hpp"
#include "proto/request_response_handler.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

// Registers the device (state, parser and listener, started by the spawn rule) when it is
// absent. Never fails; any text, the empty one included, is a valid id.
std::shared_ptr<DeviceState> get_or_create_device_state(std::string_view id);
// Never creates.
std::shared_ptr<DeviceState> find_device_state(std::string_view id);
// Never creates; null for an unregistered device.
std::shared_ptr<proto::RequestResponseHandler> get_request_handler(std::string_view id);

// Never creates.
std::optional<std::string> device_name(std::string_view id);
// The name without its family prefix, upper-cased; unnamed devices show the id's tail.
// Never creates.
std::string device_short_name(std::string_view id);
// An empty name does nothing at all; otherwise registers the device and replaces its name.
void store_device_name(std::string_view id, std::string name);

// All three do nothing (or nothing is returned) for an unregistered device.
void clear_ota_response(std::string_view id);
std::optional<proto::tolvo::OtaResp> latest_ota_response(std::string_view id);
std::optional<proto::tolvo::OtaResp> take_ota_response(std::string_view id);

// Get or create the device, then its counter.
std::shared_ptr<PacketLossCounter> eeg_loss_counter(std::string_view id);
std::shared_ptr<PacketLossCounter> imu_loss_counter(std::string_view id);
std::shared_ptr<PacketLossCounter> ppg_loss_counter(std::string_view id);

// Takes the device out of the registry and aborts its listener. Bytes or commands that
// arrive later register it afresh.
void remove_device(std::string_view id);

// The receive path: registers the device when needed, then parses the chunk on the
// calling thread; every complete frame in it has reached the handlers on return.
void receive_chunk(std::string device_id, std::span<const std::uint8_t> chunk);

}  // namespace tolvo_sdk::model
