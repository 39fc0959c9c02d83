#pragma once
// Type objects for the module's classes. Each is created without a module of its own,
// so Python shows it as builtins.<Name>, and is registered under its plain name.

#include <string_view>
#include <vector>

#include "python/py/python.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python::py {

struct ClassDefinition {
    std::string_view name;       // "AncMode"
    std::string_view docstring;  // the form of static_text.hpp's docstring()
    int basicsize;
    unsigned int flags;
    std::vector<PyType_Slot> slots;  // without Py_tp_doc and without the terminator
};

// New type object; empty with a Python error set on failure. An empty help text gives
// `__doc__` None while the text signature stays readable.
Ref create_class(const ClassDefinition& definition);

// A class of the module as the registration table sees it: its name and the function
// that creates its type object on first use (borrowed; nullptr with an error set).
struct ClassEntry {
    std::string_view name;
    PyTypeObject* (*type)();
};

// Allocates an instance of `type` with the type's own allocator (new reference).
PyObject* allocate_instance(PyTypeObject* type);

// Frees an instance of a heap type whose C++ part is already destroyed.
void free_instance(PyObject* self);

}  // namespace tolvo_sdk::python::py
