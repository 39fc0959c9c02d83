#include "python/py/gil.hpp"

#include <dlfcn.h>

#include <optional>
#include <utility>

#include "core/shutdown.hpp"
#include "python/py/deferred_release.hpp"

namespace tolvo_sdk::python::py {
namespace {
thread_local bool holds_gil = false;

// Not in the stable ABI under either of its names, so it is looked up once; where neither
// exists every guard releases as usual.
bool runtime_finalizing() {
    using Query = int (*)();
    static const Query query = [] {
        for (const char* name : {"Py_IsFinalizing", "_Py_IsFinalizing"})
            if (auto* symbol = dlsym(RTLD_DEFAULT, name)) return reinterpret_cast<Query>(symbol);
        return Query{nullptr};
    }();
    return query != nullptr && query() != 0;
}

// A native thread that the interpreter does not know gets a thread state from its first
// acquisition, and would lose it again at every release: creating and clearing one costs far
// more than taking the lock. One extra acquisition level, kept until the thread ends, keeps
// the state; each guard then only takes and lets go of the lock.
class KeptThreadState {
public:
    // Right after an acquisition that had to create the thread's state.
    void keep() { kept_ = PyGILState_Ensure(); }
    ~KeptThreadState() {
        if (!kept_ || core::interpreter_exiting()) return;
        const auto taken = PyGILState_Ensure();
        PyGILState_Release(*kept_);
        PyGILState_Release(taken);  // the last level: clears the state and lets go of the lock
    }

private:
    std::optional<PyGILState_STATE> kept_;
};

thread_local KeptThreadState kept_thread_state;

}  // namespace

bool this_thread_holds_gil() {
    return holds_gil;
}

PythonEntry::PythonEntry() : previous_(std::exchange(holds_gil, true)) {}
PythonEntry::~PythonEntry() {
    holds_gil = previous_;
}

GilGuard::GilGuard() {
    if (core::interpreter_exiting()) return;
    const bool known_thread = PyGILState_GetThisThreadState() != nullptr;
    state_ = PyGILState_Ensure();
    if (!known_thread) kept_thread_state.keep();
    previous_ = std::exchange(holds_gil, true);
    drain_deferred_releases();
}

GilGuard::~GilGuard() {
    if (!state_) return;
    holds_gil = previous_;
    // A thread that let go of the lock inside a Python call and tried to take it back while
    // the interpreter finalises is unwound from there without it; releasing then is fatal.
    if (core::interpreter_exiting() && runtime_finalizing()) return;
    PyGILState_Release(*state_);
}

GilRelease::GilRelease() {
    holds_gil = false;
    saved_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() noexcept(false) {
    PyEval_RestoreThread(saved_);
    holds_gil = true;
    drain_deferred_releases();
}

}  // namespace tolvo_sdk::python::py
