#include "python/py/coroutine_batch.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/log.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::python::py {
namespace {

constinit core::Logger log{"tolvo_sdk::python::py::coroutine_batch"};

constexpr std::size_t kLoopsBeforeSweep = 16;

// Made once, under the interpreter lock, which also guards the pointer: a C++ static guard
// would not do, since a thread waiting on one could be holding the interpreter lock.
struct PythonNames {
    PyObject* call_soon_threadsafe;
    PyObject* cancelled;
    PyObject* remove_done_callback;
    PyObject* set_result;
    PyObject* set_exception;
    PyObject* drain_function;
};

PyObject* run_drain(PyObject*, PyObject* capsule);
PyMethodDef drain_definition{"_tolvo_sdk_deliver_results", &run_drain, METH_O, nullptr};

const PythonNames* python_names() {
    static PythonNames* names = nullptr;
    if (names != nullptr) return names;
    PythonNames made{
        PyUnicode_InternFromString("call_soon_threadsafe"),
        PyUnicode_InternFromString("cancelled"),
        PyUnicode_InternFromString("remove_done_callback"),
        PyUnicode_InternFromString("set_result"),
        PyUnicode_InternFromString("set_exception"),
        PyCFunction_NewEx(&drain_definition, nullptr, nullptr),
    };
    const auto all = {made.call_soon_threadsafe, made.cancelled,     made.remove_done_callback,
                      made.set_result,           made.set_exception, made.drain_function};
    if (std::find(all.begin(), all.end(), nullptr) != all.end()) {
        for (auto* object : all) Py_XDECREF(object);
        return nullptr;
    }
    names = std::make_unique<PythonNames>(made).release();
    return names;
}

// The capsule passed to the drain call keeps its batch alive until the loop runs or drops
// the call; a call dropped unrun (a loop closed with it pending) drops the batch's results.
using HeldBatch = std::shared_ptr<LoopBatch>;

void capsule_released(PyObject* capsule) {
    PythonEntry entry;
    std::unique_ptr<HeldBatch> held(static_cast<HeldBatch*>(PyCapsule_GetPointer(capsule, nullptr)));
    if (held && *held) (*held)->drop_waiting("the event loop dropped the call that delivers them");
}

Ref capsule_for(HeldBatch batch) {
    auto held = std::make_unique<HeldBatch>(std::move(batch));
    auto capsule = Ref::steal(PyCapsule_New(held.get(), nullptr, &capsule_released));
    if (capsule) held.release();
    return capsule;
}

PyObject* run_drain(PyObject*, PyObject* capsule) {
    PythonEntry entry;
    auto* held = static_cast<HeldBatch*>(PyCapsule_GetPointer(capsule, nullptr));
    if (held == nullptr) return nullptr;
    if (auto batch = std::exchange(*held, nullptr)) batch->drain();
    Py_RETURN_NONE;
}

bool is_cancelled(const PythonNames& names, PyObject* future) {
    auto cancelled = Ref::steal(PyObject_CallMethodObjArgs(future, names.cancelled, nullptr));
    if (!cancelled) PyErr_Clear();
    return cancelled.get() == Py_True;
}

// Sets the outcome on one Future, unless it was cancelled meanwhile: then setting fails, and
// that failure is no error.
void deliver(const PythonNames& names, const HeldRef& future, const HeldRef& cancel_hook,
             const MakeResult& make) {
    if (cancel_hook) {
        auto removed = Ref::steal(
            PyObject_CallMethodObjArgs(future.get(), names.remove_done_callback, cancel_hook.get(), nullptr));
        if (!removed) PyErr_Clear();
    }
    auto value = make();
    auto outcome =
        value ? Ref::steal(PyObject_CallMethodObjArgs(future.get(), names.set_result, value.get(), nullptr))
              : Ref::steal(PyObject_CallMethodObjArgs(future.get(), names.set_exception,
                                                      take_exception().get(), nullptr));
    if (outcome) return;
    auto error = take_exception();
    if (is_cancelled(names, future.get())) return;
    log.error("Failed to complete a coroutine's Future: {}",
              error ? type_name(error.get()) + ": " + to_text(error.get()) : std::string("unknown error"));
}

}  // namespace

std::shared_ptr<LoopBatch> LoopBatch::for_loop(PyObject* loop) {
    // Guarded by the interpreter lock. A live entry holds its loop, so no other loop can
    // take its address while it lives.
    static auto* batches =
        std::make_unique<std::unordered_map<PyObject*, std::weak_ptr<LoopBatch>>>().release();
    auto& entry = (*batches)[loop];
    if (auto batch = entry.lock()) return batch;
    auto batch = std::make_shared<LoopBatch>(SharedCallable::from_borrowed(loop));
    entry = batch;
    if (batches->size() > kLoopsBeforeSweep)
        std::erase_if(*batches, [](const auto& item) { return item.second.expired(); });
    return batch;
}

void LoopBatch::push(std::shared_ptr<LoopOutcome> outcome) {
    if (!waiting_.push(std::move(outcome))) return;
    if (!HeldWakeUps::hold(shared_from_this())) schedule_drain();
}

namespace {
thread_local HeldWakeUps* open_wake_ups = nullptr;
}  // namespace

HeldWakeUps::HeldWakeUps() : outermost_(open_wake_ups == nullptr) {
    if (outermost_) open_wake_ups = this;
}

HeldWakeUps::~HeldWakeUps() {
    if (!outermost_) return;
    open_wake_ups = nullptr;
    if (held_.empty()) return;
    // Only an exception gets here with loops held: this stack may be on its way out of
    // Python, so another thread takes the interpreter lock for them.
    try {
        qv_ble_core::runtime::current_or_shared().spawn_blocking([held = std::move(held_)] {
            for (const auto& batch : held) batch->schedule_drain();
        });
    } catch (...) {
        log.error("Failed to wake {} event loop(s) for their results", held_.size());
    }
}

void HeldWakeUps::wake_loops() {
    if (!outermost_) return;
    for (auto held = std::move(held_); const auto& batch : held) batch->schedule_drain();
}

bool HeldWakeUps::hold(std::shared_ptr<LoopBatch> batch) {
    if (open_wake_ups == nullptr) return false;
    open_wake_ups->held_.push_back(std::move(batch));
    return true;
}

void LoopBatch::schedule_drain() {
    GilGuard gil;
    // Once the interpreter is exiting nothing may enter it: the results go with their Futures.
    if (!gil.held()) {
        waiting_.take_all([](std::shared_ptr<LoopOutcome>) {});
        return;
    }
    const auto* names = python_names();
    auto capsule = names ? capsule_for(shared_from_this()) : Ref{};
    auto scheduled =
        capsule ? Ref::steal(PyObject_CallMethodObjArgs(loop_.get(), names->call_soon_threadsafe,
                                                        names->drain_function, capsule.get(), nullptr))
                : Ref{};
    if (scheduled) return;
    const auto reason = take_exception_text();
    // The capsule goes unused: its release must not drop the results a second time.
    if (capsule) static_cast<HeldBatch*>(PyCapsule_GetPointer(capsule.get(), nullptr))->reset();
    drop_waiting(reason);
}

void LoopBatch::drain() {
    const auto* names = python_names();
    waiting_.take_all([names](std::shared_ptr<LoopOutcome> outcome) {
        // Dropped here, where the interpreter lock is held, whoever releases the outcome last.
        const auto future = std::move(outcome->future);
        const auto cancel_hook = std::move(outcome->cancel_hook);
        try {
            deliver(*names, future, cancel_hook, outcome->make);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& e) {
            log.error("Failed to complete a coroutine's Future: {}", e.what());
        }
    });
}

void LoopBatch::drop_waiting(std::string_view reason) {
    const auto dropped = waiting_.take_all([](std::shared_ptr<LoopOutcome>) {});
    if (dropped != 0) log.warn("{} coroutine result(s) dropped: {}", dropped, reason);
}

}  // namespace tolvo_sdk::python::py
