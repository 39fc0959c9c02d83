#pragma once
// TolvoDevice: a stateless class whose static method feeds received bytes into a
// device's receive path, for tests and custom transports.

#include <span>

#include "python/py/class_builder.hpp"

namespace tolvo_sdk::python {

std::span<const py::ClassEntry> tolvo_device_class_entries();

}  // namespace tolvo_sdk::python
