#pragma once
// The notification listener of a connection: headset data to the received-data callable,
// battery levels to the battery callback. One listener per device at a time.

#include <memory>
#include <vector>

#include "ble-platform/platform.hpp"

namespace qv_ble_core {

// Starts the listener unless one already serves the peripheral's device; it ends with the
// link.
void start_notification_listener(std::shared_ptr<ble_platform::Peripheral> peripheral,
                                 std::vector<ble_platform::Uuid> services);

}  // namespace qv_ble_core
