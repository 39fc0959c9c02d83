#pragma once
// Elastic pool of blocking threads: a job goes to an idle thread, or to a new thread
// when none is idle, so long-running jobs never starve later ones. Threads idle for
// longer than the keep-alive retire.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <thread>

#include "core/lock.hpp"
#include "runtime.hpp"

namespace qv_ble_core::runtime {

class BlockingPool {
public:
    BlockingPool(Runtime& owner, std::chrono::milliseconds keep_alive, std::string thread_name);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Throws std::system_error when a thread is needed and cannot be created, and
    // std::logic_error after shut_down has returned.
    void submit(Job job);
    // Idle threads retire at once; returns when every thread has ended. Jobs queued or
    // submitted by running jobs meanwhile still run.
    void shut_down();
    std::size_t thread_count() const;

private:
    using ThreadList = std::list<std::thread>;

    void run_thread(ThreadList::iterator self);
    void join_retired();

    Runtime& owner_;
    const std::chrono::milliseconds keep_alive_;
    const std::string thread_name_;

    mutable tolvo_sdk::core::Mutex mutex_;
    std::condition_variable_any work_ready_;
    std::condition_variable_any thread_retired_;
    std::deque<Job> jobs_;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    ThreadList threads_;
    // Threads that have left their loop and wait to be joined.
    ThreadList retired_;
};

}  // namespace qv_ble_core::runtime
