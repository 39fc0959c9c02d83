#include "python/tolvo_device.hpp"

#include <array>
#include <string>
#include <vector>

#include "python/callback_transport.hpp"
#include "python/py/arguments.hpp"
#include "python/py/errors.hpp"
#include "python/py/function.hpp"
#include "python/py/gil.hpp"
#include "python/py/process_lifetime.hpp"
#include "python/py/static_text.hpp"

namespace tolvo_sdk::python {
namespace {

constexpr std::string_view kClassDocstring =
    "TolvoDevice()\n--\n\nTolvoDevice class for Python\n\n"
    "This class provides a minimal interface for device data injection,\n"
    "primarily used for testing. Most device operations are available as\n"
    "module-level functions (e.g., `tolvo_sdk.sync_time()`).";

constexpr py::FunctionEntry kReceiveData =
    py::function<"receive_data(id, data)", &feed_received_data>("Receive and parse device data");

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::PythonEntry entry;
    return py::guarded([&]() -> PyObject* {
        std::array<PyObject*, 0> none{};
        if (!py::bind_arguments("TolvoDevice", {}, args, kwargs, none)) return nullptr;
        return py::allocate_instance(type);
    });
}

void dealloc(PyObject* self) {
    py::free_instance(self);
}

}  // namespace

PyTypeObject* tolvo_device_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    // The type points into its method table for as long as it lives.
    static py::ProcessLifetime<std::array<PyMethodDef, 2>> methods{std::array<PyMethodDef, 2>{{
        {py::keep_text(std::string(kReceiveData.name())),
         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kReceiveData.call)),
         METH_VARARGS | METH_KEYWORDS | METH_STATIC,
         py::keep_text(py::docstring(kReceiveData.signature, kReceiveData.help))},
        {nullptr, nullptr, 0, nullptr},
    }}};
    auto created = py::create_class({
        "TolvoDevice",
        kClassDocstring,
        static_cast<int>(sizeof(PyObject)),
        Py_TPFLAGS_DEFAULT,
        {
            {Py_tp_new, reinterpret_cast<void*>(&construct)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
            {Py_tp_methods, methods->data()},
        },
    });
    if (created) type = reinterpret_cast<PyTypeObject*>(created.release());
    return type;
}

}  // namespace tolvo_sdk::python
