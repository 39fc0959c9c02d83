#pragma once
// Multi-threaded runtimes: worker threads for timers and coroutines, plus an elastic
// pool of blocking threads for work that may wait (listeners, dispatcher workers,
// application callbacks). Work started without naming a runtime goes to the runtime of
// the calling thread, else to the BLE core's shared runtime.
//
// Asio stays out of this header; coroutine code reaches the executor through
// runtime/asio_context.hpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace qv_ble_core::runtime {

// A unit of work that runs to its end.
using Job = std::function<void()>;
// Long-running work; it ends early when its token asks it to.
using Task = std::function<void(std::stop_token)>;

namespace detail {
struct TaskState;
struct BlockingJobState;
struct TimerState;
}  // namespace detail

// Stops a spawned task. Aborting is cooperative for plain tasks (their stop token is
// triggered) and cancels the pending operation of a coroutine task.
class AbortHandle {
public:
    AbortHandle() = default;
    explicit AbortHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    void abort() const;
    bool is_finished() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<detail::TaskState> state_;
};

// Completion of a blocking job.
class BlockingHandle {
public:
    BlockingHandle() = default;
    explicit BlockingHandle(std::shared_ptr<detail::BlockingJobState> state) : state_(std::move(state)) {}

    // Waits for the job; rethrows what the job threw.
    void wait() const;
    // True when the job finished within `timeout`; never rethrows.
    bool wait_for(std::chrono::milliseconds timeout) const;
    bool is_finished() const;
    // Runs `continuation` once the job has finished: on the thread that finished it, or
    // at once on the calling thread when it already has.
    void then(Job continuation) const;

private:
    std::shared_ptr<detail::BlockingJobState> state_;
};

// A one-shot timer. Dropping the handle leaves the timer running.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

    // True when this call kept the callback from running; false when it has already
    // started or the timer was cancelled before.
    bool cancel() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

struct RuntimeOptions {
    // 0: one per hardware thread.
    std::size_t worker_threads = 0;
    // How long an idle blocking thread waits for more work before it retires.
    std::chrono::milliseconds blocking_keep_alive{10'000};
    // The most blocking threads at once; 0: a few per hardware thread. Beyond it jobs queue.
    std::size_t blocking_max_threads = 0;
    // Thread names are this prefix plus "-w" (workers) or "-b" (blocking pool); at most
    // 12 characters are kept so the whole name fits the platform's limit.
    std::string thread_name = "runtime";
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Stops every task, waits for the blocking jobs to end and joins all threads. Must
    // not run on one of this runtime's own threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The runtime whose worker or blocking thread the caller is on, else null.
    static Runtime* current();
    // True on a worker thread of any runtime: the threads that drive timers, where nothing
    // may wait long.
    static bool on_worker_thread();

    // Short, non-blocking work on a worker thread.
    void post(Job job);
    // Detached long-running task on a blocking thread.
    AbortHandle spawn(Task task);
    // A job that may block, on a blocking thread.
    BlockingHandle spawn_blocking(Job job);
    // The same without a handle, for work that reports its end by itself.
    void post_blocking(Job job);
    // For work that a job on one of this runtime's blocking threads hands on inside a
    // NextJobWindow: `job` runs on the same thread once the calling job has returned, so no
    // other thread is woken for it. One job at a time waits so; a further one, or a call
    // from outside a window, is the same as post_blocking.
    void post_blocking_next(Job job);
    // Runs `on_fire` on a worker thread after `delay` unless cancelled first.
    TimerHandle start_timer(std::chrono::milliseconds delay, Job on_fire);

    std::size_t worker_count() const;
    std::size_t blocking_thread_count() const;
    std::size_t blocking_max_threads() const;
    // For tests that watch threads retire: applies to threads that go idle from now on.
    void set_blocking_keep_alive(std::chrono::milliseconds keep_alive);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The BLE core's shared runtime, built on the first call. A failure to build it is
// logged and thrown to the caller; the next call tries again.
Runtime& shared_runtime();

// The calling thread's runtime, else the shared runtime.
Runtime& current_or_shared();

AbortHandle spawn(Task task);
BlockingHandle spawn_blocking(Job job);
TimerHandle start_timer(std::chrono::milliseconds delay, Job on_fire);

// Opened by a blocking job around work whose hand-ons may wait until the job has ended:
// while it lives, post_blocking_next lines jobs up on this thread. The job must end soon
// after, or first let another thread take what it lined up (hand_on_next_blocking_job).
class NextJobWindow {
public:
    NextJobWindow();
    ~NextJobWindow();
    NextJobWindow(const NextJobWindow&) = delete;
    NextJobWindow& operator=(const NextJobWindow&) = delete;

private:
    bool previous_;
};

// Posts the job that the calling thread lined up with post_blocking_next now, so that
// another thread runs it: for a job that is about to do something that may take long.
// Where that fails the job stays lined up.
void hand_on_next_blocking_job() noexcept;

}  // namespace qv_ble_core::runtime
