#pragma once
// Interpreter-lock guards and the per-thread record of whether this thread holds the
// lock. The stable ABI cannot ask the interpreter, so every way into or out of the lock
// that our code takes keeps the record.

#include <optional>

#include "python/py/python.hpp"

namespace tolvo_sdk::python::py {

bool this_thread_holds_gil();

// A thread's farewell: lets go of the Python state that its first acquisition kept.
void release_kept_thread_state();

// Marks a call that came from Python (a module function, a method, a slot): the thread
// holds the lock for the call's duration.
class PythonEntry {
public:
    PythonEntry();
    ~PythonEntry();
    PythonEntry(const PythonEntry&) = delete;
    PythonEntry& operator=(const PythonEntry&) = delete;

private:
    bool previous_;
};

// Takes the interpreter lock from any thread, unless the interpreter is exiting: then
// nothing is taken and held() is false, and the caller must not touch Python. Each
// acquisition first finishes the releases that threads without the lock have queued.
class GilGuard {
public:
    GilGuard();
    ~GilGuard();
    GilGuard(const GilGuard&) = delete;
    GilGuard& operator=(const GilGuard&) = delete;

    bool held() const { return state_.has_value(); }

private:
    std::optional<PyGILState_STATE> state_;
    bool previous_ = false;
};

// The binding's side of core::CallbackRun: the interpreter lock taken at a run's start and
// kept to its end, so the callbacks' own guards find it held.
void begin_callback_run();
void end_callback_run();

// Lets go of the interpreter lock (which the thread must hold) for a blocking wait, and
// takes it back at scope exit. Once the exit has begun it keeps the lock instead. For work
// that takes none of our locks (joining a thread, waiting on a future); work that does
// takes GilReleaseHoldingRecords.
class PlainGilRelease {
public:
    PlainGilRelease();
    // Taking the lock back may end the thread (the interpreter finalises meanwhile); that
    // unwinding must be able to leave the destructor.
    ~PlainGilRelease() noexcept(false);
    PlainGilRelease(const PlainGilRelease&) = delete;
    PlainGilRelease& operator=(const PlainGilRelease&) = delete;

private:
    PyThreadState* saved_ = nullptr;
};

// True on a thread that the interpreter's finalisation is unwinding: nothing on its way out
// may touch a Python object or the interpreter lock.
bool unwinding_in_finalisation();

}  // namespace tolvo_sdk::python::py
