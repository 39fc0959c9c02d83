#pragma once
// The device queries, time synchronisation, OTA abort, device set-up and active-host
// commands: coroutine functions whose replies become Python dicts, lists, ints and bytes.

#include <span>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> query_function_entries();

}  // namespace tolvo_sdk::python
