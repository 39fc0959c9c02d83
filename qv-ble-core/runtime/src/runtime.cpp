/*
 * Builds a runtime from worker threads that all run one io_context and an elastic BlockingPool,
 * and routes posts, spawned tasks and blocking jobs to them. Task and blocking-job states are
 * shared with the returned handles and get marked finished even when a job's thread is unwound.
 * Shutdown requests the shared stop, lets the pool end, then stops and joins the workers.
 */
#include "qv_ble_core/runtime.hpp"

#include <asio/post.hpp>
#include <algorithm>

#include "core/log.hpp"
#include "core/thread_rules.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"
#include "runtime_impl.hpp"
#include "task_state.hpp"
#include "thread_scope.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime"};

// With the two-character suffix ("-w" or "-b"), a 12-character prefix gives at most 14 characters,
// within the 15 a thread name keeps.
constexpr std::size_t kMaxNamePrefix = 12;

std::size_t worker_count_for(const RuntimeOptions& options) {
    if (options.worker_threads > 0) return options.worker_threads;
    const auto hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when unknown; at least one worker always runs.
    return hardware > 0 ? hardware : 1;
}

// Enough threads that callbacks and write functions that block for a while leave room for the
// rest, few enough that a burst of devices or commands never runs the process out of threads.
constexpr std::size_t kBlockingThreadsPerCore = 4;
constexpr std::size_t kMinBlockingThreads = 16;

std::size_t blocking_bound_for(const RuntimeOptions& options) {
    if (options.blocking_max_threads > 0) return options.blocking_max_threads;
    // For example, 2 cores give max(16, 4 * 2) = 16 threads, and 8 cores give max(16, 32) = 32.
    return std::max(kMinBlockingThreads, kBlockingThreadsPerCore * std::max(1u, std::thread::hardware_concurrency()));
}

std::string thread_name(const RuntimeOptions& options, const char* suffix) {
    return options.thread_name.substr(0, kMaxNamePrefix) + suffix;
}

// Sets `finished` however the task leaves, a forced unwind included.
struct MarkFinished {
    detail::TaskState& state;
    ~MarkFinished() { state.finished.store(true); }
};

// Finishes the handle's state also when the job's thread is unwound mid-job.
struct FinishOnUnwind {
    detail::BlockingJobState& state;
    bool done = false;
    ~FinishOnUnwind() {
        if (!done)
            state.finish(std::make_exception_ptr(std::runtime_error("blocking job's thread was unwound")));
    }
};

}  // namespace

Runtime::Impl::Impl(Runtime& owner, const RuntimeOptions& options)
    : work(asio::make_work_guard(io)),
      pool(owner, options.blocking_keep_alive, blocking_bound_for(options), thread_name(options, "-b")),
      owner_(owner),
      worker_name_(thread_name(options, "-w")) {
    const auto count = worker_count_for(options);
    workers.reserve(count);
    // If a thread fails to start, the workers already running are stopped and joined before the
    // exception leaves, so no joinable std::thread is destroyed.
    try {
        for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { run_worker(); });
    } catch (...) {
        stop_workers();
        throw;
    }
}

void Runtime::Impl::shut_down() {
    // Tasks are told to stop first so that those on blocking threads can end; pool.shut_down waits
    // for every blocking thread, and the workers are stopped last.
    shutdown.request_stop();
    pool.shut_down();
    stop_workers();
}

void Runtime::Impl::run_worker() {
    detail::RuntimeThreadScope scope(&owner_, detail::ThreadRole::Worker, worker_name_);
    for (;;) {
        // A handler that throws out of io.run() is logged and the worker enters run again; only a
        // normal return, after io.stop(), ends the loop.
        auto error = call_capturing([this] { io.run(); });
        if (!error) break;
        log.error("Runtime worker handler failed: {}", describe(error));
    }
    tolvo_sdk::core::say_thread_farewell();
}

void Runtime::Impl::stop_workers() {
    work.reset();
    io.stop();
    tolvo_sdk::core::report_wait_for_thread("joining a runtime worker");
    for (auto& worker : workers) worker.join();
    workers.clear();
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(*this, options)) {}

Runtime::~Runtime() {
    impl_->shut_down();
}

void Runtime::post(Job job) {
    asio::post(impl_->io, [job = std::move(job)] {
        if (auto error = call_capturing(job)) log.error("Posted job failed: {}", describe(error));
    });
}

AbortHandle Runtime::spawn(Task task) {
    auto state = std::make_shared<detail::TaskState>();
    impl_->pool.submit([state, task = std::move(task), shutdown = impl_->shutdown.get_token()]() mutable {
        MarkFinished mark{*state};
        // Forwards the runtime's shutdown into the task's own stop source, so the task watches a
        // single token; the callback is removed when the job ends.
        std::stop_callback follow_shutdown(shutdown, [&state] { state->stop.request_stop(); });
        // Locals are destroyed in reverse order, so the task's captures are gone before
        // MarkFinished sets finished.
        Task local = std::move(task);
        if (auto error = call_capturing([&] { local(state->stop.get_token()); }))
            log.error("Spawned task failed: {}", describe(error));
    });
    return AbortHandle(std::move(state));
}

BlockingHandle Runtime::spawn_blocking(Job job) {
    auto state = std::make_shared<detail::BlockingJobState>();
    impl_->pool.submit([state, job = std::move(job)]() mutable {
        FinishOnUnwind guard{*state};
        std::exception_ptr error;
        {
            // The inner scope destroys the job's captures before finish wakes the waiters and runs
            // the continuations.
            Job local = std::move(job);
            error = call_capturing(local);
        }
        // Set before finish so that the guard does not finish the state a second time.
        guard.done = true;
        state->finish(std::move(error));
    });
    return BlockingHandle(std::move(state));
}

void Runtime::post_blocking(Job job) {
    impl_->pool.submit(std::move(job));
}

void Runtime::post_blocking_next(Job job) {
    impl_->pool.submit_next(std::move(job));
}

// Keeps whether a window was already open, so that a nested window restores the outer one's state
// when it closes.
NextJobWindow::NextJobWindow() : previous_(BlockingPool::open_next_job_window()) {}

NextJobWindow::~NextJobWindow() {
    BlockingPool::close_next_job_window(previous_);
}

void hand_on_next_blocking_job() noexcept {
    BlockingPool::hand_on_next();
}

std::size_t Runtime::worker_count() const {
    return impl_->workers.size();
}

std::size_t Runtime::blocking_thread_count() const {
    return impl_->pool.thread_count();
}

std::size_t Runtime::blocking_max_threads() const {
    return impl_->pool.max_threads();
}

void Runtime::set_blocking_keep_alive(std::chrono::milliseconds keep_alive) {
    impl_->pool.set_keep_alive(keep_alive);
}

}  // namespace qv_ble_core::runtime
