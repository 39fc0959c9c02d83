#pragma once
// Device names and loss statistics as module functions.

#include <span>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> device_name_function_entries();
std::span<const py::FunctionEntry> loss_stats_function_entries();

}  // namespace tolvo_sdk::python
