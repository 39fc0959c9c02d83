#pragma once
// How long each kind of BlueZ call may go unanswered. sd-bus would wait 25 s for any call,
// far longer than a connection may take, so every call names what it waits for.

#include <chrono>

namespace ble_platform::bluez::timeouts {

using std::chrono::seconds;

// Answered by bluetoothd from what it holds: objects, properties, discovery switches.
inline constexpr seconds kBluezItself{3};
// One attribute-protocol exchange with the device over a link that is up.
inline constexpr seconds kGattExchange{5};
// Bringing the link up, once the device is heard advertising; short enough that a connection
// attempt that gets no answer fails within a few seconds, lookups included.
inline constexpr seconds kConnect{8};
// bluetoothd answers once the controller has taken the link down.
inline constexpr seconds kDisconnect{5};
// Pairing may wait for the user at an agent: as long as the bus lets any call wait.
inline constexpr seconds kPair{25};

}  // namespace ble_platform::bluez::timeouts
