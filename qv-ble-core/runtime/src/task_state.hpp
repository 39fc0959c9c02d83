#pragma once
// Shared state behind the runtime's handles.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <stop_token>
#include <vector>

#include "core/lock.hpp"
#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime::detail {

struct TaskState {
    std::stop_source stop;
    std::atomic<bool> finished{false};
};

struct BlockingJobState {
    tolvo_sdk::core::Mutex mutex;
    std::condition_variable_any finished_changed;
    bool finished = false;
    std::exception_ptr error;
    std::vector<Job> continuations;

    // Marks the job finished, wakes its waiters and runs its continuations.
    void finish(std::exception_ptr job_error);
};

}  // namespace qv_ble_core::runtime::detail
