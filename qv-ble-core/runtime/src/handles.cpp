/*
 * Implements the runtime's handles: AbortHandle works on the atomic TaskState, while
 * BlockingHandle waits on BlockingJobState's mutex and condition variable. A continuation given
 * before the job finishes is queued and run by finish on the job's thread; one given later runs at
 * once on the caller's thread.
 */
#include <mutex>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"
#include "task_state.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime::handles"};

void run_continuation(const Job& continuation) {
    if (auto error = call_capturing(continuation))
        log.error("Continuation of a blocking job failed: {}", describe(error));
}

}  // namespace

void AbortHandle::abort() const {
    if (state_) state_->stop.request_stop();
}

bool AbortHandle::is_finished() const {
    return state_ && state_->finished.load();
}

void BlockingHandle::wait() const {
    // A handle without state counts as finished: wait returns at once and wait_for returns true.
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->finished_changed.wait(lock, [&] { return state_->finished; });
    // The stored error is kept, so every waiter gets it rethrown, not just the first.
    if (state_->error) std::rethrow_exception(state_->error);
}

bool BlockingHandle::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->finished_changed.wait_for(lock, timeout, [&] { return state_->finished; });
}

bool BlockingHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

void BlockingHandle::then(Job continuation) const {
    if (state_) {
        std::unique_lock lock(state_->mutex);
        // Checked under the lock that finish takes, so a continuation is neither lost nor run
        // twice.
        if (!state_->finished) {
            state_->continuations.push_back(std::move(continuation));
            return;
        }
    }
    run_continuation(continuation);
}

namespace detail {

void BlockingJobState::finish(std::exception_ptr job_error) {
    std::vector<Job> pending;
    {
        std::lock_guard lock(mutex);
        finished = true;
        error = std::move(job_error);
        pending.swap(continuations);
    }
    // Waiters wake and continuations run outside the lock, so a continuation may call back into
    // this handle.
    finished_changed.notify_all();
    for (const auto& continuation : pending) run_continuation(continuation);
}

}  // namespace detail
}  // namespace qv_ble_core::runtime
