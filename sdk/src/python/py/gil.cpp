#include "python/py/gil.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/lock.hpp"
#include "core/shutdown.hpp"
#include "core/thread_rules.hpp"
#include "python/py/deferred_release.hpp"

namespace tolvo_sdk::python::py {
namespace {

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
// more than taking the lock. One extra acquisition level keeps the state until the thread
// says farewell, while it may still wait for the lock: nobody waits for a thread under the
// interpreter lock, but its end must not need that lock either.
class KeptThreadState {
public:
    // Right after an acquisition that had to create the thread's state.
    void keep() { kept_ = PyGILState_Ensure(); }
    // May be unwound from inside (the interpreter finalising meanwhile), so not noexcept.
    void release() {
        const auto kept = std::exchange(kept_, std::nullopt);
        if (!kept || !core::enter_python()) return;
        const auto taken = PyGILState_Ensure();
        if (core::interpreter_exiting()) {
            // Cleared with the interpreter: the thread may be unwound from here on.
            PyGILState_Release(taken);
            core::leave_python();
            return;
        }
        PyGILState_Release(*kept);
        PyGILState_Release(taken);  // the last level: clears the state and lets go of the lock
        core::leave_python();
    }
    // A thread that ends without a farewell (not one of the runtimes') still lets go here.
    ~KeptThreadState() {
        if (kept_ && !core::interpreter_exiting()) release();
    }

private:
    std::optional<PyGILState_STATE> kept_;
};

thread_local KeptThreadState kept_thread_state;

// Waiting for the interpreter lock while holding one of ours can deadlock with a thread
// that holds the interpreter lock and wants ours; checked builds stop right there.
void report_wait_under_lock() {
#ifdef TOLVO_CHECK_LOCK_ORDER
    if (const int held = core::tracked_locks_held(); held > 0) {
        std::fprintf(stderr, "tolvo_sdk: waiting for the interpreter lock while holding %d lock(s) of ours\n",
                     held);
        std::abort();
    }
#endif
}

}  // namespace

bool this_thread_holds_gil() {
    return core::interpreter_lock_held();
}

void release_kept_thread_state() {
    kept_thread_state.release();
}

PythonEntry::PythonEntry() : previous_(core::note_interpreter_lock_held(true)) {}
PythonEntry::~PythonEntry() {
    core::note_interpreter_lock_held(previous_);
}

GilGuard::GilGuard() {
    if (!core::enter_python()) return;
    report_wait_under_lock();
    const bool known_thread = PyGILState_GetThisThreadState() != nullptr;
    const auto state = PyGILState_Ensure();
    if (!known_thread) kept_thread_state.keep();
    // The exit may have begun while this thread waited: let go at once, so the exit hook's
    // wait ends and nothing runs on a stack that finalisation might unwind.
    if (core::interpreter_exiting()) {
        PyGILState_Release(state);
        core::leave_python();
        return;
    }
    state_ = state;
    previous_ = core::note_interpreter_lock_held(true);
    drain_deferred_releases();
}

GilGuard::~GilGuard() {
    if (!state_) return;
    core::note_interpreter_lock_held(previous_);
    // A thread that let go of the lock inside a Python call and tried to take it back while
    // the interpreter finalises is unwound from there without it; releasing then is fatal.
    if (unwinding_in_finalisation()) return;
    PyGILState_Release(*state_);
    core::leave_python();
}

PlainGilRelease::PlainGilRelease() {
    // Once the exit has begun a Python thread keeps the lock: taking it back later could end
    // the thread inside our frames.
    if (!core::enter_python()) return;
    core::note_interpreter_lock_held(false);
    saved_ = PyEval_SaveThread();
}

PlainGilRelease::~PlainGilRelease() noexcept(false) {
    if (saved_ == nullptr) return;
    report_wait_under_lock();
    PyEval_RestoreThread(saved_);
    core::note_interpreter_lock_held(true);
    core::leave_python();
    drain_deferred_releases();
}

namespace {
thread_local std::optional<GilGuard> callback_run_guard;
}  // namespace

void begin_callback_run() {
    callback_run_guard.emplace();
}

void end_callback_run() {
    callback_run_guard.reset();
}

bool unwinding_in_finalisation() {
    return core::interpreter_exiting() && !core::is_exit_thread() && runtime_finalizing();
}

}  // namespace tolvo_sdk::python::py
