#pragma once
// Elastic pool of blocking threads: a job goes to an idle thread, or to a new thread when
// none is idle and the pool is below its bound; at the bound it waits in the queue for the
// first thread to come free. Threads idle for longer than the keep-alive retire, all but the
// last idle one.
//
// No job may wait for another job of its pool: at the bound, the one it waits for may sit in
// the queue behind it. A thread that ends says farewell first and is joined by the next
// thread to retire or by shut_down, never by a submitter, who may hold the interpreter lock.
//
// A queued job wakes the thread that went idle last: that thread is the likeliest to be
// warm, and the others are left alone to retire. Busy threads take queued jobs before they
// go idle, so a burst wakes no more threads than it needs. A job may also line up one more
// job to run on its own thread right after it, which wakes no thread at all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lock.hpp"
#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime {

class BlockingPool {
public:
    BlockingPool(Runtime& owner, std::chrono::milliseconds keep_alive, std::size_t max_threads,
                 std::string thread_name);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Throws std::system_error when the pool has no thread and cannot create one, and
    // std::logic_error after shut_down has returned.
    void submit(Job job);
    // On a thread of this pool inside a window, with no job lined up yet: `job` runs on
    // this thread as soon as the current job has ended. Anywhere else: submit.
    void submit_next(Job job);
    // Returns whether a window was open before.
    static bool open_next_job_window();
    static void close_next_job_window(bool previous);
    // Submits the job that the calling thread has lined up, if any; when that fails the job
    // stays lined up.
    static void hand_on_next() noexcept;
    // Idle threads retire at once; returns when every thread has ended. Jobs queued or
    // submitted by running jobs meanwhile still run.
    void shut_down();
    std::size_t thread_count() const;
    std::size_t max_threads() const { return max_threads_; }
    // Applies to threads that go idle from now on.
    void set_keep_alive(std::chrono::milliseconds keep_alive);

private:
    using ThreadList = std::list<std::thread>;
    class Parking;

    // As submit, but `job` is left as it was when this throws.
    void submit_keeping(Job& job);
    void run_thread(ThreadList::iterator self);
    // Runs jobs and waits for more until the thread should leave; with the lock held on
    // entry and on return.
    void serve(std::unique_lock<tolvo_sdk::core::Mutex>& lock, const std::shared_ptr<Parking>& parking,
               bool called);
    // Moves the calling thread from the live threads to those waiting to be joined.
    void leave_books(std::unique_lock<tolvo_sdk::core::Mutex>& lock, ThreadList::iterator self);
    // With the lock held: whether a thread was started. Throws only when the pool would be
    // left without any thread.
    bool start_thread();
    void join_retired();

    Runtime& owner_;
    std::atomic<std::chrono::milliseconds::rep> keep_alive_ms_;
    const std::size_t max_threads_;
    const std::string thread_name_;

    mutable tolvo_sdk::core::Mutex mutex_;
    std::condition_variable_any thread_retired_;
    std::deque<Job> jobs_;
    // Threads woken or started for the queue that have yet to look at it.
    std::size_t called_ = 0;
    // Idle threads, the one idle longest first.
    std::vector<std::shared_ptr<Parking>> parked_;
    std::size_t live_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    // Whether the last failure to start a thread has been reported.
    bool start_failure_reported_ = false;
    ThreadList threads_;
    // Threads that have left their loop and wait to be joined.
    ThreadList retired_;
};

}  // namespace qv_ble_core::runtime
