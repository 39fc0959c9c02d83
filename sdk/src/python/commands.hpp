#pragma once
// The device command functions: coroutine functions that send one request each.

#include <span>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> command_function_entries();

}  // namespace tolvo_sdk::python
