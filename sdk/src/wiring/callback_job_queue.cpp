#include "wiring/callback_job_queue.hpp"

#include <mutex>

#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::wiring {

using qv_ble_core::runtime::Runtime;

CallbackJobQueue::CallbackJobQueue(std::size_t capacity) : ring_(capacity) {}

auto CallbackJobQueue::try_push(CallbackJob&& job) -> Pushed {
    auto pushed = Pushed::Queued;
    {
        std::lock_guard lock(mutex_);
        if (size_ == ring_.size()) return Pushed::Full;
        ring_[(head_ + size_) % ring_.size()] = std::move(job);
        ++size_;
        if (delivering_) return pushed;
        if (worker_runtime_ != nullptr && worker_runtime_ == Runtime::current() && !worker_asked_to_stop()) {
            delivering_ = true;
            return Pushed::DeliverHere;
        }
    }
    deliverable_.notify_one();
    return pushed;
}

CallbackJob CallbackJobQueue::next_to_deliver() {
    {
        std::lock_guard lock(mutex_);
        if (size_ > 0 && !worker_asked_to_stop() && Runtime::current() == worker_runtime_) {
            auto job = std::move(ring_[head_]);
            ring_[head_] = nullptr;
            head_ = (head_ + 1) % ring_.size();
            --size_;
            return job;
        }
        delivering_ = false;
        if (size_ == 0 && !closed_) return nullptr;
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
    deliverable_.wait(lock, stop, [&] { return !delivering_ && (size_ > 0 || closed_); });
    // A stopped worker leaves the rest to the worker that replaces it.
    if (stop.stop_requested() || size_ == 0) return false;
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
    return worker_stop_.stop_requested();
}

}  // namespace tolvo_sdk::wiring
