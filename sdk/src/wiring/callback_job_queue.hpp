#pragma once
// Fixed-capacity FIFO of callback jobs between one dispatcher and its worker. Putting a
// job never waits and never allocates.
//
// One thread at a time delivers, taking the jobs in order. A producer on the worker's
// runtime that finds nobody delivering takes the delivery on itself (a listener's run does
// so on its own thread once it has ended, which wakes no thread); the worker delivers what
// producers elsewhere queue.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <stop_token>

#include "core/lock.hpp"
#include "core/ring_queue.hpp"

namespace qv_ble_core::runtime {
class Runtime;
}

namespace tolvo_sdk::wiring {

// A job owns everything it delivers.
using CallbackJob = std::function<void()>;

class CallbackJobQueue {
public:
    enum class Pushed {
        Queued,
        // Queued, and the caller is now the one delivering: it must call next_to_deliver
        // until that gives nothing (or give_up_delivering).
        DeliverHere,
        // No room: the job is left with the caller.
        Full,
    };

    explicit CallbackJobQueue(std::size_t capacity);

    Pushed try_push(CallbackJob&& job);

    // For the one delivering: the oldest job, else nothing, and then it delivers no more. It
    // gives nothing also off the worker's runtime or once the worker is asked to stop: what
    // is left waits for the next worker.
    CallbackJob next_to_deliver();
    // The one delivering stops without delivering what is queued; the worker takes over.
    void give_up_delivering();

    // The worker: waits until jobs wait and nobody delivers them, and then delivers itself.
    // False once `stop` is requested, or the queue is closed and drained.
    bool wait_to_deliver(std::stop_token stop);
    void close();

    // One worker at a time: true when none was attached and the caller must start one.
    bool attach_worker();
    // From the started worker's thread: producers on its runtime may deliver from now on.
    void worker_started(std::stop_token stop);
    void detach_worker();

private:
    // With the lock held.
    bool worker_asked_to_stop() const;

    mutable core::Mutex mutex_;
    std::condition_variable_any deliverable_;
    const std::size_t capacity_;
    core::RingQueue<CallbackJob> jobs_;
    bool closed_ = false;
    bool has_worker_ = false;
    bool delivering_ = false;
    // The running worker's runtime and stop; none while it has not started or has ended.
    qv_ble_core::runtime::Runtime* worker_runtime_ = nullptr;
    std::stop_token worker_stop_;
};

}  // namespace tolvo_sdk::wiring
