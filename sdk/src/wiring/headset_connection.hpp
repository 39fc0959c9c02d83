#pragma once
// The SDK's side of BLE: connecting a headset for the device registry and for the device
// set-up, and received BLE data into the device's frame parser.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "model/commands_setup.hpp"

namespace tolvo_sdk::wiring {

using ConnectDone = std::function<void(core::Status<std::string>)>;

// Connects, waits for the write characteristic (3 s at most), stores the advertised name and
// reports the connection states. Fails with the text of the error that stopped it.
void connect_ble(std::string device_id, ConnectDone done);

// The received-data callable that initialize_central_adapter installs.
void on_received_data(const std::string& device_id, std::vector<std::uint8_t> bytes);

// adapter::init_central_adapter, then on success the received-data callable.
void initialize_central_adapter(ConnectDone done);

// The device set-up over the BLE connection.
void setup_device(std::string device_id, std::stop_token stop, model::Done<core::Status<std::string>> done);

}  // namespace tolvo_sdk::wiring
