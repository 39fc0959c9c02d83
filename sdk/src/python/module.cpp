#include <Python.h>

namespace {

int module_init(PyObject* module) { return PyModule_AddStringConstant(module, "__version__", "0.9.12"); }

PyModuleDef_Slot module_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&module_init)}, {0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tolvo_sdk", "Python module definition", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tolvo_sdk() { return PyModuleDef_Init(&module_def); }
