#pragma once
// Adding the module's published names, in the order of registration_order.hpp.

#include "python/py/python.hpp"

namespace tolvo_sdk::python {

// Adds every constant, class and function that has landed, each appended to `__all__`
// before it is set. False with a Python error set on failure.
bool register_public_names(PyObject* module);

}  // namespace tolvo_sdk::python
