// The import entry of tolvo_sdk: multi-phase initialisation with one execution step.

#include <chrono>

#include "core/callback_run.hpp"
#include "core/fork_state.hpp"
#include "core/shutdown.hpp"
#include "core/thread_rules.hpp"
#include "python/command_burst.hpp"
#include "python/private_hooks.hpp"
#include "python/py/coroutine_burst.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/log_sink.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/registration.hpp"
#include "wiring/message_routes.hpp"

namespace tolvo_sdk::python {
namespace {

// A callback that never returns holds the exit up no longer than this.
constexpr std::chrono::milliseconds kExitGrace{1000};

PyObject* begin_exit(PyObject*, PyObject*) {
    // Threads inside Python need the lock to get out. It is let go directly, not through
    // PlainGilRelease, which would count this thread among those the exit waits for.
    PyThreadState* saved = PyEval_SaveThread();
    core::begin_exit(kExitGrace);
    PyEval_RestoreThread(saved);
    Py_RETURN_NONE;
}

PyMethodDef exit_hook_definition{"_tolvo_sdk_interpreter_exiting", &begin_exit, METH_NOARGS, nullptr};

// Native threads must not enter a finalising interpreter; the hook closes the way in,
// waits for the threads already inside, and tears nothing down.
bool register_exit_hook() {
    auto atexit = py::Ref::steal(PyImport_ImportModule("atexit"));
    auto hook =
        atexit ? py::Ref::steal(PyCFunction_NewEx(&exit_hook_definition, nullptr, nullptr)) : py::Ref{};
    auto registered =
        hook ? py::Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())) : py::Ref{};
    return static_cast<bool>(registered);
}

int module_init(PyObject* module) {
    // Before any runtime exists, a fork must still notice threads inside our calls.
    core::watch_forks();
    py::PythonEntry entry;
    core::set_thread_farewell(&py::release_kept_thread_state);
    core::set_callback_run_hooks({.begin = &py::begin_callback_run, .end = &py::end_callback_run});
    py::coroutine_detail::set_burst_batching(&run_command_burst);
    wiring::lay_message_routes();
    auto done = py::Ref::steal(py::guarded([&]() -> PyObject* {
        if (!py::install_log_sink() || !register_exit_hook() || !register_public_names(module) ||
            !add_private_hooks(module))
            return nullptr;
        Py_RETURN_NONE;
    }));
    return done ? 0 : -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_init)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tolvo_sdk",
    "Python module definition",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvo_sdk::python

PyMODINIT_FUNC PyInit_tolvo_sdk() {
    return PyModuleDef_Init(&tolvo_sdk::python::module_definition);
}
