#pragma once
// Binding a call's positional and keyword arguments to positional-or-keyword
// parameters, with the TypeError texts Python itself gives.

#include <span>
#include <string_view>

#include "python/py/python.hpp"
#include "python/py/signature.hpp"

namespace tolvo_sdk::python::py {

// Fills `bound` (one slot per parameter) with borrowed references; a parameter with a
// default that the call does not give stays nullptr. On a mismatch sets TypeError naming
// `function` and returns false.
bool bind_arguments(std::string_view function, std::span<const Parameter> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> bound);

}  // namespace tolvo_sdk::python::py
