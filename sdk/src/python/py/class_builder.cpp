#include "python/py/class_builder.hpp"

#include <string>

#include "python/py/static_text.hpp"

namespace tolvo_sdk::python::py {

Ref create_class(const ClassDefinition& definition) {
    auto slots = definition.slots;
    const std::string doc(definition.docstring);
    if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
    slots.push_back({0, nullptr});
    PyType_Spec type_spec{
        // The interpreter keeps pointing at the name for the type's whole life.
        keep_text("builtins." + std::string(definition.name)),
        definition.basicsize,
        0,
        definition.flags,
        slots.data(),
    };
    auto type = Ref::steal(PyType_FromSpec(&type_spec));
    if (!type) return type;
    // The interpreter turns an empty help text into "", not None.
    if (help_text(definition.docstring).empty() && PyObject_SetAttrString(type.get(), "__doc__", Py_None) < 0)
        return Ref{};
    return type;
}

PyObject* allocate_instance(PyTypeObject* type) {
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return allocate(type, 0);
}

void free_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // Instances of heap types hold a reference to their type.
    Py_DECREF(type);
}

}  // namespace tolvo_sdk::python::py
