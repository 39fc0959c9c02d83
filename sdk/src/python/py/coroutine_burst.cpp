#include "python/py/coroutine_burst.hpp"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "python/py/coroutine.hpp"
#include "python/py/coroutine_queue.hpp"
#include "python/py/gil.hpp"

namespace tolvo_sdk::python::py::coroutine_detail {
namespace {

// How long a writer keeps watching for more calls once none has come; after that it sleeps
// until the turn ends. Calls of a busy turn come every few microseconds.
constexpr auto kWatchWithoutStarts = std::chrono::microseconds{20};

using PendingTask = std::shared_ptr<TaskLink>;
using PendingTasks = HandoffList<TaskLink, &TaskLink::pending>;

PendingTasks& pending_starts() {
    static auto* list = std::make_unique<PendingTasks>().release();
    return *list;
}

class Burst {
public:
    void close() {
        state_.store(kClosed, std::memory_order_release);
        state_.notify_one();
    }
    bool closed() const { return state_.load(std::memory_order_acquire) == kClosed; }

    // The writer's wait: returns once a call waits to be taken or the turn has ended.
    void wait_for_more() const {
        const auto watching_since = std::chrono::steady_clock::now();
        while (!closed()) {
            if (!pending_starts().empty()) return;
            if (std::chrono::steady_clock::now() - watching_since > kWatchWithoutStarts) {
                state_.wait(kOpen, std::memory_order_acquire);
                return;
            }
            std::this_thread::yield();
        }
    }

private:
    static constexpr int kOpen = 0;
    static constexpr int kClosed = 1;
    std::atomic<int> state_{kOpen};
};

// The burst that the calls of the running turn join. Guarded by the interpreter lock: calls
// and the turn's end both hold it.
std::shared_ptr<Burst>& open_burst() {
    static auto* burst = std::make_unique<std::shared_ptr<Burst>>().release();
    return *burst;
}

void close_burst(const std::shared_ptr<Burst>& burst) {
    if (open_burst() == burst) open_burst().reset();
    burst->close();
}

void run_unbatched(const std::function<void()>& run_bodies, const std::function<void()>& wake_loops) {
    run_bodies();
    wake_loops();
}

std::atomic<BurstBatching> burst_batching{&run_unbatched};

void run_task(const std::shared_ptr<TaskLink>& task) {
    try {
        task->run(Completion(task));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        task->complete(
            [text = std::string(e.what())] { return Ref::steal(raise(PyExc_RuntimeError, text)); });
    }
}

// On a blocking thread: a body's first write may call a slow write function, which must not
// hold up the workers that fire the reply time-outs.
void run_burst(const Burst& burst) {
    HeldWakeUps wake_ups;
    burst_batching.load(std::memory_order_acquire)(
        [&] {
            for (;;) {
                // Everything pushed before the close is taken by the round after it is seen.
                const bool last_round = burst.closed();
                pending_starts().take_all([](PendingTask task) { run_task(task); });
                if (last_round) break;
                burst.wait_for_more();
            }
        },
        [&] { wake_ups.wake_loops(); });
}

// The turn's end is the call back that the loop runs after the turn's other callbacks, or
// that it drops unrun (a loop closed meanwhile): either closes the burst, so a writer never
// waits for a turn that will not end.
using HeldBurst = std::shared_ptr<Burst>;

HeldBurst* burst_of(PyObject* capsule) {
    return static_cast<HeldBurst*>(PyCapsule_GetPointer(capsule, nullptr));
}

PyObject* run_turn_end(PyObject* capsule, PyObject*) {
    PythonEntry entry;
    if (auto* held = burst_of(capsule); held != nullptr && *held) close_burst(std::exchange(*held, nullptr));
    Py_RETURN_NONE;
}

void turn_end_released(PyObject* capsule) {
    PythonEntry entry;
    std::unique_ptr<HeldBurst> held(burst_of(capsule));
    if (held && *held) close_burst(*held);
}

PyMethodDef turn_end_definition{"_tolvo_sdk_end_of_turn", &run_turn_end, METH_NOARGS, nullptr};

// False, with a Python error set, when the loop could not take the call back.
bool close_after_this_turn(PyObject* loop, const std::shared_ptr<Burst>& burst) {
    // Made once, under the interpreter lock, which also guards the pointer.
    static PyObject* call_soon = nullptr;
    if (call_soon == nullptr) call_soon = PyUnicode_InternFromString("call_soon");
    if (call_soon == nullptr) return false;
    auto held = std::make_unique<HeldBurst>(burst);
    auto capsule = Ref::steal(PyCapsule_New(held.get(), nullptr, &turn_end_released));
    if (!capsule) return false;
    held.release();
    auto callback = Ref::steal(PyCFunction_NewEx(&turn_end_definition, capsule.get(), nullptr));
    if (!callback) return false;
    return static_cast<bool>(
        Ref::steal(PyObject_CallMethodObjArgs(loop, call_soon, callback.get(), nullptr)));
}

}  // namespace

void set_burst_batching(BurstBatching batching) {
    burst_batching.store(batching, std::memory_order_release);
}

void start_in_burst(std::shared_ptr<TaskLink> task, PyObject* loop) {
    pending_starts().push(std::move(task));
    if (open_burst()) return;
    auto burst = std::make_shared<Burst>();
    open_burst() = burst;
    try {
        coroutine_runtime().spawn_blocking([burst] { run_burst(*burst); });
    } catch (...) {
        // Nothing would ever take the list: its tasks end, and their Futures with an error.
        open_burst().reset();
        pending_starts().take_all([](PendingTask) {});
        throw;
    }
    if (!close_after_this_turn(loop, burst)) {
        PyErr_Clear();
        close_burst(burst);
    }
}

}  // namespace tolvo_sdk::python::py::coroutine_detail
