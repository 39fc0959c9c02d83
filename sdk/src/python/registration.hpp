#pragma once
// Adding the module's published names: the binding tables, run by run, in the order that
// `__all__` lists them.

#include "python/py/python.hpp"

namespace tolvo_sdk::python {

// Adds every constant, class and function of the binding tables, each appended to `__all__`
// before it is set. False with a Python error set on failure.
bool register_public_names(PyObject* module);

}  // namespace tolvo_sdk::python
