#pragma once
// TolvoDevice: a stateless class whose static method feeds received bytes into a
// device's receive path, for tests and custom transports.

#include <array>

#include "python/py/class_builder.hpp"

namespace tolvo_sdk::python {

// Borrowed; created on first use; nullptr with a Python error set on failure.
PyTypeObject* tolvo_device_type();

inline constexpr std::array kTolvoDeviceClasses{py::ClassEntry{"TolvoDevice", &tolvo_device_type}};

}  // namespace tolvo_sdk::python
