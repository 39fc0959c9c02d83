#pragma once
// The module's BLE central functions.

#include <span>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> ble_function_entries();

}  // namespace tolvo_sdk::python
