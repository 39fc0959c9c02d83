#pragma once
// The Python test functions: the write-callback and mock transports and the mock frame
// builders.

#include <span>

#include "python/py/function.hpp"

namespace tolvo_sdk::python {

std::span<const py::FunctionEntry> testing_function_entries();

}  // namespace tolvo_sdk::python
