#include "python/py/coroutine_cancel_hook.hpp"

#include <memory>

#include "core/fork_state.hpp"
#include "python/py/class_builder.hpp"
#include "python/py/coroutine.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"

namespace tolvo_sdk::python::py {
namespace {

struct CancelHook {
    PyObject base;
    std::stop_source stop;
};

CancelHook* as_hook(PyObject* object) {
    return reinterpret_cast<CancelHook*>(object);
}

// The task is told on its runtime: stopping takes locks that no thread holding the
// interpreter lock may wait for. A Future that a forked child inherited has no task there
// to stop, and the runtime's copy must not be touched.
PyObject* call_hook(PyObject* self, PyObject*, PyObject*) {
    PythonEntry entry;
    return guarded([&]() -> PyObject* {
        if (core::forked_while_in_use()) Py_RETURN_NONE;
        coroutine_runtime().post([stop = as_hook(self)->stop]() mutable { stop.request_stop(); });
        Py_RETURN_NONE;
    });
}

void dealloc_hook(PyObject* self) {
    std::destroy_at(&as_hook(self)->stop);
    free_instance(self);
}

// Made once, under the interpreter lock, which also guards the pointer.
PyTypeObject* hook_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    auto created = create_class({
        "_CancelHook",
        "",
        sizeof(CancelHook),
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        {
            {Py_tp_call, reinterpret_cast<void*>(&call_hook)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_hook)},
        },
    });
    if (created && type == nullptr) type = reinterpret_cast<PyTypeObject*>(created.release());
    return type;
}

}  // namespace

Ref new_cancel_hook(std::stop_source stop) {
    auto* type = hook_type();
    if (type == nullptr) return Ref{};
    auto hook = Ref::steal(allocate_instance(type));
    if (hook) std::construct_at(&as_hook(hook.get())->stop, std::move(stop));
    return hook;
}

}  // namespace tolvo_sdk::python::py
