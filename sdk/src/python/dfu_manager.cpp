// DfuManager: starts firmware updates of one device and aborts them, and the forwarding of
// their progress to the application's callback.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "core/log.hpp"
#include "dfu/manager.hpp"
#include "dfu/progress.hpp"
#include "python/dfu.hpp"
#include "python/py/arguments.hpp"
#include "python/py/convert.hpp"
#include "python/py/coroutine.hpp"
#include "python/py/errors.hpp"
#include "python/py/fork_refusal.hpp"
#include "python/py/gil.hpp"
#include "python/py/logged_exception.hpp"
#include "python/py/shared_callable.hpp"
#include "python/py/signature.hpp"
#include "python/py/to_python.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::python {
namespace {

constinit core::Logger log{"tolvo_sdk::python::dfu"};

using ManagerSignature = py::Signature<"DfuManager(device_id, config)">;
using StartSignature = py::Signature<"start_dfu(firmware_path, progress_callback)">;

struct ManagerObject {
    PyObject base;
    std::shared_ptr<dfu::DfuManagerRecord> record;
};

ManagerObject* as_manager(PyObject* object) {
    return reinterpret_cast<ManagerObject*>(object);
}

PyTypeObject* manager_type_object = nullptr;  // kept for the life of the process

void call_progress_callback(const py::SharedCallable& callback, dfu::DfuProgress progress) {
    py::GilGuard gil;
    if (!gil.held()) return;
    auto object = make_dfu_progress(std::move(progress));
    auto result = object ? py::Ref::steal(PyObject_CallFunctionObjArgs(callback.get(), object.get(), nullptr))
                         : py::Ref{};
    if (!result) py::log_raised_exception(log, "Progress callback error: ");
}

// Reports that change the state or the whole percent reach the callback, on a blocking
// thread: the runtime's workers drive timers and must not wait for Python.
dfu::ProgressSink forward_dfu_progress(py::SharedCallable callback) {
    auto filter = std::make_shared<dfu::ProgressFilter>();
    return
        [callback = std::move(callback), filter](dfu::DfuProgress progress, std::function<void()> delivered) {
            if (!filter->admit(progress)) return delivered();
            qv_ble_core::runtime::spawn_blocking(
                [callback, progress = std::move(progress), delivered = std::move(delivered)]() mutable {
                    call_progress_callback(callback, std::move(progress));
                    delivered();
                });
        };
}

py::coroutine_detail::MakeResult outcome_result(const dfu::DfuOutcome& outcome) {
    if (outcome) return [] { return py::Ref::borrow(Py_None); };
    return [text = "DFU failed: " + dfu::dfu_error_message(outcome.error())] {
        return py::Ref::steal(py::raise(PyExc_RuntimeError, text));
    };
}

PyObject* start_dfu(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (py::refuse_in_forked_child()) return nullptr;
    py::PythonEntry entry;
    return py::guarded([&]() -> PyObject* {
        std::array<PyObject*, StartSignature::arity> bound{};
        if (!py::bind_arguments(StartSignature::name, StartSignature::params, args, kwargs, bound))
            return nullptr;
        auto path = py::Converter<std::string>::from_python(bound[0]);
        if (!path) {
            py::prefix_type_error("firmware_path");
            return nullptr;
        }
        auto callback = py::SharedCallable::from_borrowed(bound[1]);
        dfu::ProgressSink sink = callback ? forward_dfu_progress(std::move(callback)) : dfu::ProgressSink{};
        return py::coroutine_detail::launch(
            [record = as_manager(self)->record, path = std::move(*path), sink = std::move(sink)](
                std::stop_token stop, py::coroutine_detail::Completion complete) {
                dfu::start_dfu_run(record, path, sink, std::move(stop), [complete](dfu::DfuOutcome outcome) {
                    complete(outcome_result(outcome));
                });
            });
    });
}

PyObject* abort_dfu(PyObject* self, PyObject*) {
    as_manager(self)->record->cancel.exchange(true);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"start_dfu", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&start_dfu)),
     METH_VARARGS | METH_KEYWORDS,
     "start_dfu($self, firmware_path, progress_callback)\n--\n\nStart DFU process\n\nArgs:\n    "
     "firmware_path: "
     "Path to firmware file\n    progress_callback: Optional callback function for progress updates\n\n"
     "Returns:\n    None on success\n\nRaises:\n    Exception: If DFU fails or is aborted"},
    {"abort_dfu", &abort_dfu, METH_NOARGS, "abort_dfu($self)\n--\n\nAbort ongoing DFU process"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::PythonEntry entry;
    return py::guarded([&]() -> PyObject* {
        std::array<PyObject*, ManagerSignature::arity> bound{};
        if (!py::bind_arguments(ManagerSignature::name, ManagerSignature::params, args, kwargs, bound))
            return nullptr;
        auto device_id = py::Converter<std::string>::from_python(bound[0]);
        if (!device_id) {
            py::prefix_type_error("device_id");
            return nullptr;
        }
        const auto* config = dfu_config_of(bound[1]);
        if (config == nullptr)
            return py::raise(PyExc_TypeError, fmt::format("argument 'config': '{}' object is not a DfuConfig",
                                                          py::type_name(bound[1])));
        auto record = std::make_shared<dfu::DfuManagerRecord>(std::move(*device_id), *config);
        auto* object = py::allocate_instance(type);
        if (object != nullptr) std::construct_at(&as_manager(object)->record, std::move(record));
        return object;
    });
}

PyObject* repr(PyObject*) {
    py::PythonEntry entry;
    return py::to_python("DfuManager").release();
}

void dealloc(PyObject* self) {
    std::destroy_at(&as_manager(self)->record);
    py::free_instance(self);
}

void create_type() {
    auto created = py::create_class({
        "DfuManager",
        "DfuManager(device_id, config)\n--\n\nPython wrapper for DfuManager",
        sizeof(ManagerObject),
        Py_TPFLAGS_DEFAULT,
        {
            {Py_tp_new, reinterpret_cast<void*>(&construct)},
            {Py_tp_methods, methods},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        },
    });
    if (created && manager_type_object == nullptr)
        manager_type_object = reinterpret_cast<PyTypeObject*>(created.release());
}

}  // namespace

PyTypeObject* dfu_manager_type() {
    if (manager_type_object == nullptr) create_type();
    return manager_type_object;
}

}  // namespace tolvo_sdk::python
