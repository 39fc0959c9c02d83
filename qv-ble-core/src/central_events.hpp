#pragma once
// The central event listener: the adapter's events turned into the core's callbacks.

#include <atomic>
#include <memory>

#include "qv_ble_core/adapter.hpp"

namespace qv_ble_core {

// Handles the adapter's events one at a time until its stream ends, then clears `listening`.
void start_central_event_listener(std::shared_ptr<Adapter> adapter,
                                  std::shared_ptr<std::atomic<bool>> listening);

}  // namespace qv_ble_core
