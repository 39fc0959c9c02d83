#pragma once
// Fixed-capacity FIFO of callback jobs between one dispatcher and its worker. Putting a
// job never waits and never allocates; the worker waits for jobs.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/lock.hpp"

namespace tolvo_sdk::utils {

// A job owns everything it delivers.
using CallbackJob = std::function<void()>;

class CallbackJobQueue {
public:
    explicit CallbackJobQueue(std::size_t capacity);

    // Takes the job when there is room; otherwise leaves it with the caller.
    bool try_push(CallbackJob&& job);
    // The oldest job; an empty one once `stop` is requested, or when the queue is closed
    // and drained.
    CallbackJob pop(std::stop_token stop);
    void close();

    // One worker at a time: true when none was attached and the caller must start one.
    bool attach_worker();
    void detach_worker();

private:
    mutable core::Mutex mutex_;
    std::condition_variable_any job_ready_;
    std::vector<CallbackJob> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    bool closed_ = false;
    bool has_worker_ = false;
};

}  // namespace tolvo_sdk::utils
