#pragma once
// The central adapter: chosen at initialisation, with the one listener of its events.

#include <functional>
#include <memory>
#include <string>

#include "ble-platform/platform.hpp"
#include "core/result.hpp"

namespace qv_ble_core {

using Adapter = ble_platform::Adapter;
using Status = tolvo_sdk::core::Status<std::string>;
using StatusDone = std::function<void(Status)>;

// Null until an adapter has been chosen.
std::shared_ptr<Adapter> get_central_adapter();
// Replaces the chosen adapter; nothing empties the slot again.
void set_central_adapter(std::shared_ptr<Adapter> adapter);

namespace adapter {

// Chooses the first adapter, keeps it and starts its event listener, which turns the
// adapter's events into the core's callbacks. However often it runs, one listener hears each
// adapter's events: while the chosen adapter's listener runs, a new initialisation keeps it.
void init_central_adapter(StatusDone done);

}  // namespace adapter
}  // namespace qv_ble_core
