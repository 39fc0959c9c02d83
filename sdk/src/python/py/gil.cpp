#include "python/py/gil.hpp"

#include <utility>

#include "core/shutdown.hpp"
#include "python/py/deferred_release.hpp"

namespace tolvo_sdk::python::py {
namespace {
thread_local bool holds_gil = false;
}

bool this_thread_holds_gil() {
    return holds_gil;
}

PythonEntry::PythonEntry() : previous_(std::exchange(holds_gil, true)) {}
PythonEntry::~PythonEntry() {
    holds_gil = previous_;
}

GilGuard::GilGuard() {
    if (core::interpreter_exiting()) return;
    state_ = PyGILState_Ensure();
    previous_ = std::exchange(holds_gil, true);
    drain_deferred_releases();
}

GilGuard::~GilGuard() {
    if (!state_) return;
    holds_gil = previous_;
    PyGILState_Release(*state_);
}

GilRelease::GilRelease() {
    holds_gil = false;
    saved_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    PyEval_RestoreThread(saved_);
    holds_gil = true;
    drain_deferred_releases();
}

}  // namespace tolvo_sdk::python::py
