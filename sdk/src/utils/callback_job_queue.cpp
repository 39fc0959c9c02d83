/*
 * Keeps jobs in a fixed ring: head_ is the oldest slot and size_ counts the queued jobs, and both
 * change only under mutex_. A zero capacity makes every push fail.
 */
#include "utils/callback_job_queue.hpp"

#include <mutex>

namespace tolvo_sdk::utils {

CallbackJobQueue::CallbackJobQueue(std::size_t capacity) : ring_(capacity) {}

bool CallbackJobQueue::try_push(CallbackJob&& job) {
    {
        std::lock_guard lock(mutex_);
        if (size_ == ring_.size()) return false;
        // The slot after the newest job. For example, with capacity 4, head_ 3 and size_ 2, the
        // job goes into slot (3 + 2) % 4 = 1.
        ring_[(head_ + size_) % ring_.size()] = std::move(job);
        ++size_;
    }
    // The notify comes after the lock is released, so the woken worker does not block on the mutex
    // again.
    job_ready_.notify_one();
    return true;
}

CallbackJob CallbackJobQueue::pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    job_ready_.wait(lock, stop, [&] { return size_ > 0 || closed_; });
    // A stopped worker leaves the rest to the worker that replaces it.
    if (stop.stop_requested() || size_ == 0) return nullptr;
    auto job = std::move(ring_[head_]);
    // Clears the moved-from slot so the ring holds no leftover callable.
    ring_[head_] = nullptr;
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return job;
}

void CallbackJobQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    job_ready_.notify_all();
}

bool CallbackJobQueue::attach_worker() {
    std::lock_guard lock(mutex_);
    if (has_worker_) return false;
    has_worker_ = true;
    return true;
}

void CallbackJobQueue::detach_worker() {
    std::lock_guard lock(mutex_);
    has_worker_ = false;
}

}  // namespace tolvo_sdk::utils
