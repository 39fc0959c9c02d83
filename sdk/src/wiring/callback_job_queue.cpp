/*
 * Keeps a bounded FIFO of callback jobs with at most one deliverer at a time, tracked by
 * `delivering_` under `mutex_`. That deliverer is either the worker, woken through `deliverable_`,
 * or a producer that `try_push` finds on the worker's runtime. The worker is expected to call
 * `attach_worker`, then `worker_started` from its own thread, then loop on `wait_to_deliver`, and
 * finally `detach_worker`. Until `worker_started` records a runtime, no producer can take delivery
 * over.
 */
#include "wiring/callback_job_queue.hpp"

#include <mutex>

#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::wiring {

using qv_ble_core::runtime::Runtime;

CallbackJobQueue::CallbackJobQueue(std::size_t capacity) : capacity_(capacity), jobs_(capacity) {}

// A full queue returns `Full` before `push_back`, so the caller's job is never moved from. If
// someone is already delivering, the new job is left for them and nobody is woken. Otherwise the
// producer either becomes the deliverer (`DeliverHere`) or wakes one waiting worker.
auto CallbackJobQueue::try_push(CallbackJob&& job) -> Pushed {
    auto pushed = Pushed::Queued;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.size() == capacity_) return Pushed::Full;
        jobs_.push_back(std::move(job));
        if (delivering_) return pushed;
        // The null check keeps a producer from matching a worker that has not started or has
        // detached.
        if (worker_runtime_ != nullptr && worker_runtime_ == Runtime::current() && !worker_asked_to_stop()) {
            delivering_ = true;
            return Pushed::DeliverHere;
        }
    }
    deliverable_.notify_one();
    return pushed;
}

// While jobs are queued, it hands them out oldest first, under the same checks as `try_push`. Once
// it stops, it clears `delivering_`. It wakes the worker only when jobs are left behind or the
// queue is closed, because an empty open queue gives the worker's wait nothing to act on.
CallbackJob CallbackJobQueue::next_to_deliver() {
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty() && !worker_asked_to_stop() && Runtime::current() == worker_runtime_) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            return job;
        }
        delivering_ = false;
        if (jobs_.empty() && !closed_) return nullptr;
    }
    deliverable_.notify_all();
    return nullptr;
}

void CallbackJobQueue::give_up_delivering() {
    {
        std::lock_guard lock(mutex_);
        delivering_ = false;
    }
    deliverable_.notify_all();
}

bool CallbackJobQueue::wait_to_deliver(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // This wait also returns when `stop` is requested, even while its predicate is false.
    deliverable_.wait(lock, stop, [&] { return !delivering_ && (!jobs_.empty() || closed_); });
    // A stopped worker leaves the rest to the worker that replaces it.
    if (stop.stop_requested() || jobs_.empty()) return false;
    // Claiming delivery here keeps producers on the worker's runtime from delivering alongside the
    // worker.
    delivering_ = true;
    return true;
}

void CallbackJobQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    deliverable_.notify_all();
}

bool CallbackJobQueue::attach_worker() {
    std::lock_guard lock(mutex_);
    if (has_worker_) return false;
    has_worker_ = true;
    return true;
}

void CallbackJobQueue::worker_started(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    worker_runtime_ = Runtime::current();
    worker_stop_ = std::move(stop);
}

void CallbackJobQueue::detach_worker() {
    std::lock_guard lock(mutex_);
    has_worker_ = false;
    worker_runtime_ = nullptr;
    worker_stop_ = {};
}

bool CallbackJobQueue::worker_asked_to_stop() const {
    // A default-constructed stop token never reports a stop request, so before `worker_started`
    // and after `detach_worker` this is always false.
    return worker_stop_.stop_requested();
}

}  // namespace tolvo_sdk::wiring
