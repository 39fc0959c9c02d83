#pragma once
// The callback transport: an application that runs its own BLE stack in Python gives a
// write function per device and feeds the bytes it receives.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "python/py/function.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python {

// Parses received bytes on the calling thread, registering the device when it is new;
// errors are logged, not raised.
void feed_received_data(std::string device_id, std::vector<std::uint8_t> data);

namespace callback_transport_rows {

void create_callback_transport(std::string device_id, py::SharedCallable write_fn);
void destroy_callback_transport(std::string device_id);

}  // namespace callback_transport_rows

inline constexpr std::array kCallbackTransportFunctions{
    py::function<"create_callback_transport(device_id, write_fn)",
                 &callback_transport_rows::create_callback_transport>(
        "Create a callback transport for a device."),
    py::function<"feed_received_data(device_id, data)", &feed_received_data>(
        "Feed BLE notification data into the SDK protocol parser."),
    py::function<"destroy_callback_transport(device_id)",
                 &callback_transport_rows::destroy_callback_transport>(
        "Destroy a callback transport and release all associated resources."),
};

}  // namespace tolvo_sdk::python
