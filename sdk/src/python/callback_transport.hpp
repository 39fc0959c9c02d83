#pragma once
// The callback transport: an application that runs its own BLE stack in Python gives a
// write function per device and feeds the bytes it receives.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> callback_transport_function_entries();

// Parses received bytes on the calling thread, registering the device when it is new;
// errors are logged, not raised.
void feed_received_data(std::string device_id, std::vector<std::uint8_t> data);

}  // namespace tolvo_sdk::python
