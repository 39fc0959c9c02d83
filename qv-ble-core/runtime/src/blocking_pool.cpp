#include "blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/thread_rules.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"
#include "thread_scope.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime::blocking_pool"};

// The job that the calling pool thread runs after its current one.
struct LinedUp {
    BlockingPool* pool = nullptr;
    bool window_open = false;
    Job next;
};

thread_local LinedUp lined_up;

void run_job(Job& job) {
    if (auto error = call_capturing(job)) log.error("Blocking job failed: {}", describe(error));
    // The job's captures go before the thread goes on.
    job = nullptr;
}

}  // namespace

// Where an idle thread waits to be called. Shared with the submitter that takes it off the
// idle list, so a thread that ends at once after the call leaves the submitter nothing
// dangling to notify.
class BlockingPool::Parking {
public:
    enum class Wake { Called, Dismissed, TimedOut };

    void call() { settle(Wake::Called); }
    void dismiss() { settle(Wake::Dismissed); }

    // Waits up to `timeout` (forever when null) for a call or a dismissal.
    Wake wait(std::optional<std::chrono::milliseconds> timeout) {
        std::unique_lock lock(mutex_);
        const auto settled = [&] { return state_ != Wake::TimedOut; };
        if (!timeout)
            settled_.wait(lock, settled);
        else if (!settled_.wait_for(lock, *timeout, settled))
            return Wake::TimedOut;
        return std::exchange(state_, Wake::TimedOut);
    }

private:
    void settle(Wake state) {
        {
            std::lock_guard lock(mutex_);
            state_ = state;
        }
        settled_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable settled_;
    // TimedOut stands for "nothing yet".
    Wake state_ = Wake::TimedOut;
};

BlockingPool::BlockingPool(Runtime& owner, std::chrono::milliseconds keep_alive, std::size_t max_threads,
                           std::string thread_name)
    : owner_(owner),
      keep_alive_ms_(keep_alive.count()),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() {
    shut_down();
}

void BlockingPool::submit(Job job) {
    submit_keeping(job);
}

void BlockingPool::submit_keeping(Job& job) {
    std::shared_ptr<Parking> idle;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw std::logic_error("blocking pool has shut down");
        jobs_.push_back(std::move(job));
        // A queued job gets a thread of its own while the bound allows: a running thread may
        // not come back for it soon. At the bound the first thread to come free takes it.
        if (jobs_.size() > called_) {
            if (!parked_.empty()) {
                idle = std::move(parked_.back());
                parked_.pop_back();
                ++called_;
            } else if (live_ < max_threads_) {
                try {
                    if (start_thread()) ++called_;
                } catch (...) {
                    job = std::move(jobs_.back());
                    jobs_.pop_back();
                    throw;
                }
            }
        }
    }
    if (idle) idle->call();
}
void BlockingPool::submit_next(Job job) {
    if (lined_up.pool == this && lined_up.window_open && !lined_up.next) {
        lined_up.next = std::move(job);
        return;
    }
    submit(std::move(job));
}

bool BlockingPool::open_next_job_window() {
    return std::exchange(lined_up.window_open, true);
}

void BlockingPool::close_next_job_window(bool previous) {
    lined_up.window_open = previous;
}

void BlockingPool::hand_on_next() noexcept {
    if (lined_up.pool == nullptr || !lined_up.next) return;
    try {
        lined_up.pool->submit_keeping(lined_up.next);
        lined_up.next = nullptr;
    } catch (...) {
        // Still lined up: it runs after the current job instead.
    }
}

bool BlockingPool::start_thread() {
    auto self = threads_.emplace(threads_.end());
    try {
        *self = std::thread([this, self] { run_thread(self); });
    } catch (const std::system_error& error) {
        threads_.erase(self);
        // Short of threads (a process or user limit): the threads there are take the job.
        if (live_ == 0) throw;
        if (!std::exchange(start_failure_reported_, true))
            log.warn("Could not start a blocking thread ({}); jobs wait for the {} running", error.what(), live_);
        return false;
    }
    start_failure_reported_ = false;
    ++live_;
    return true;
}

void BlockingPool::set_keep_alive(std::chrono::milliseconds keep_alive) {
    keep_alive_ms_.store(keep_alive.count(), std::memory_order_relaxed);
}

void BlockingPool::run_thread(ThreadList::iterator self) {
    detail::RuntimeThreadScope scope(&owner_, detail::ThreadRole::Blocking, thread_name_);
    lined_up.pool = this;
    const auto parking = std::make_shared<Parking>();
    std::unique_lock lock(mutex_);

    // Also on a forced unwind out of a job: the thread must leave the books.
    struct LeaveOnUnwind {
        BlockingPool& pool;
        std::unique_lock<tolvo_sdk::core::Mutex>& lock;
        ThreadList::iterator self;
        bool left = false;
        ~LeaveOnUnwind() {
            if (!left) pool.leave_books(lock, self);
        }
    } unwound{*this, lock, self};

    // A new thread starts called, like a parked one woken for a job.
    serve(lock, parking, true);
    for (;;) {
        // The farewell may take the interpreter lock, so no lock of ours is held for it; the
        // threads that left before this one are joined on the way out.
        lock.unlock();
        tolvo_sdk::core::say_thread_farewell();
        join_retired();
        lock.lock();
        // A job queued meanwhile found this thread still counted against the bound.
        if (jobs_.empty()) break;
        serve(lock, parking, false);
    }
    unwound.left = true;
    leave_books(lock, self);
}

void BlockingPool::serve(std::unique_lock<tolvo_sdk::core::Mutex>& lock, const std::shared_ptr<Parking>& parking,
                         bool called) {
    for (;;) {
        if (std::exchange(called, false)) --called_;
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            run_job(job);
            while (lined_up.next) {
                Job next = std::exchange(lined_up.next, nullptr);
                run_job(next);
            }
            lock.lock();
            continue;
        }
        if (stopping_) return;
        parked_.push_back(parking);
        lock.unlock();
        auto wake = parking->wait(std::chrono::milliseconds(keep_alive_ms_.load(std::memory_order_relaxed)));
        if (wake == Parking::Wake::TimedOut) {
            lock.lock();
            const auto found = std::find(parked_.begin(), parked_.end(), parking);
            // The last idle thread stays: where the others are held by long tasks, a process
            // short of threads could not start another one for the next job.
            if (found != parked_.end() && parked_.size() > 1) {
                parked_.erase(found);
                return;
            }
            // Else taken off the idle list meanwhile (its call is on the way), or staying.
            lock.unlock();
            wake = parking->wait(std::nullopt);
        }
        called = wake == Parking::Wake::Called;
        lock.lock();
    }
}

void BlockingPool::leave_books(std::unique_lock<tolvo_sdk::core::Mutex>& lock, ThreadList::iterator self) {
    lined_up = LinedUp{};
    if (!lock.owns_lock()) lock.lock();
    retired_.splice(retired_.end(), threads_, self);
    --live_;
    thread_retired_.notify_all();
}

void BlockingPool::join_retired() {
    tolvo_sdk::core::report_wait_for_thread("joining a blocking thread");
    ThreadList finished;
    {
        std::lock_guard lock(mutex_);
        finished.swap(retired_);
    }
    for (auto& thread : finished) thread.join();
}

void BlockingPool::shut_down() {
    std::vector<std::shared_ptr<Parking>> idle;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        idle.swap(parked_);
    }
    for (auto& parking : idle) parking->dismiss();
    tolvo_sdk::core::report_wait_for_thread("waiting for the blocking threads to end");
    {
        std::unique_lock lock(mutex_);
        thread_retired_.wait(lock, [&] { return live_ == 0; });
        closed_ = true;
    }
    join_retired();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace qv_ble_core::runtime
