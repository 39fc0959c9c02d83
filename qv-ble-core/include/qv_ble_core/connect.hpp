#pragma once
// Connection settings shared by every peripheral.

#include <cstddef>

namespace qv_ble_core {

inline constexpr std::size_t kDefaultMtu = 517;
inline constexpr std::size_t kMinMtu = 23;
inline constexpr std::size_t kMaxMtu = 517;

// The MTU every chunk size is derived from. Not negotiated: it changes only by set_mtu.
std::size_t get_mtu();
// Values outside kMinMtu..kMaxMtu are ignored with a warning.
void set_mtu(std::size_t mtu);

}  // namespace qv_ble_core

// Connection, discovery and disconnection of a peripheral.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/types.hpp"

namespace qv_ble_core::connect {

using Peripheral = ble_platform::Peripheral;
using PeripheralDone = std::function<void(tolvo_sdk::core::Result<std::shared_ptr<Peripheral>, std::string>)>;

void find_peripheral(const std::shared_ptr<Adapter>& adapter, const Address& address, PeripheralDone done);

// Connects, discovers, subscribes to the first notify characteristic of `services` and to the
// battery level, logs the device information and starts the notification listener.
void connect_peripheral(const std::shared_ptr<Adapter>& adapter, const Address& address,
                        std::vector<tolvo_sdk::core::Uuid> services, StatusDone done);

// The first characteristic with `uuid` read as UTF-8 (invalid sequences replaced); empty
// when there is none or the read fails.
void read_characteristic_text(std::shared_ptr<Peripheral> peripheral, const tolvo_sdk::core::Uuid& uuid,
                              std::function<void(std::string)> done);

// Reports Disconnecting and asks the platform to disconnect; failures are logged. The
// Disconnected state comes from the central event listener.
void disconnect_ble(const std::string& device_id, std::function<void()> done);

}  // namespace qv_ble_core::connect
