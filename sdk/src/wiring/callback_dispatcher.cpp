#include "wiring/callback_dispatcher.hpp"

#include <array>
#include <mutex>

#include "core/log.hpp"
#include "core/never_destroyed.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"

namespace tolvo_sdk::wiring {
namespace {

constinit core::Logger log{"tolvo_sdk::utils::callback_dispatcher"};

namespace runtime = qv_ble_core::runtime;

// Marks the queue workerless however the worker's task goes, also when it never ran.
class WorkerLease {
public:
    explicit WorkerLease(std::shared_ptr<CallbackJobQueue> queue) : queue_(std::move(queue)) {}
    ~WorkerLease() { queue_->detach_worker(); }
    WorkerLease(const WorkerLease&) = delete;
    WorkerLease& operator=(const WorkerLease&) = delete;
    CallbackJobQueue& queue() { return *queue_; }

private:
    std::shared_ptr<CallbackJobQueue> queue_;
};

// Runs jobs one at a time while the queue gives them to this thread.
void deliver(std::string_view name, CallbackJobQueue& queue) {
    // A thread unwound mid-job (at interpreter exit) leaves the queue to the worker.
    struct Unwound {
        CallbackJobQueue& queue;
        bool done = false;
        ~Unwound() {
            if (!done) queue.give_up_delivering();
        }
    } unwound{queue};
    while (auto job = queue.next_to_deliver()) {
        if (auto error = runtime::call_capturing(job))
            log.error("{} callback job failed: {}", name, runtime::describe(error));
        // The job's contents go before the next job is taken.
        job = nullptr;
    }
    unwound.done = true;
}

// The worker is itself on a blocking thread, so it runs each job there: handing the job to
// another blocking thread and waiting for it would give the same order at two thread
// switches per job. A failing job is reported here, so its exception never crosses threads.
void run_worker(std::string_view name, CallbackJobQueue& queue, std::stop_token stop) {
    queue.worker_started(stop);
    while (queue.wait_to_deliver(stop)) deliver(name, queue);
    log.warn("{} callback dispatcher stopped", name);
}

}  // namespace

CallbackDispatcher::~CallbackDispatcher() {
    std::lock_guard lock(mutex_);
    if (queue_) queue_->close();
}

void CallbackDispatcher::dispatch(CallbackJob job) {
    if (!job) return;
    const auto queue = queue_with_worker();
    switch (queue->try_push(std::move(job))) {
        case CallbackJobQueue::Pushed::Queued:
            return;
        case CallbackJobQueue::Pushed::DeliverHere:
            return deliver_after_this_job(queue);
        case CallbackJobQueue::Pushed::Full:
            log.warn(
                "⚠️  {} callback dispatcher is full (lagging callback). Dropping sample to prevent "
                "memory overflow!",
                name_);
            return;
    }
}

// The caller runs on the worker's runtime. A listener's run delivers on its own thread once
// it has ended, which wakes no thread; other callers hand the delivery to a blocking thread.
void CallbackDispatcher::deliver_after_this_job(const std::shared_ptr<CallbackJobQueue>& queue) {
    auto error = runtime::call_capturing([&] {
        runtime::Runtime::current()->post_blocking_next([name = name_, queue] { deliver(name, *queue); });
    });
    if (error) {
        queue->give_up_delivering();
        log.error("Could not deliver {} callbacks here: {}", name_, runtime::describe(error));
    }
}

std::shared_ptr<CallbackJobQueue> CallbackDispatcher::queue_with_worker() {
    bool restarted = false;
    std::shared_ptr<CallbackJobQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (!queue_) queue_ = std::make_shared<CallbackJobQueue>(kQueueCapacity);
        queue = queue_;
        if (queue->attach_worker()) {
            restarted = worker_started_;
            worker_started_ = true;
            start_worker(queue);
        }
    }
    if (restarted) log.warn("Restarting {} callback dispatcher after send failure", name_);
    return queue;
}

void CallbackDispatcher::start_worker(const std::shared_ptr<CallbackJobQueue>& queue) {
    auto lease = std::make_shared<WorkerLease>(queue);
    auto error = runtime::call_capturing([&] {
        runtime::spawn([name = name_, lease = std::move(lease)](std::stop_token stop) {
            run_worker(name, lease->queue(), std::move(stop));
        });
    });
    // The job stays queued for the next worker.
    if (error) log.error("Could not start {} callback dispatcher: {}", name_, runtime::describe(error));
}

CallbackDispatcher& callback_dispatcher(CallbackKind kind) {
    struct ProcessDispatchers {
        std::array<CallbackDispatcher, 6> by_kind{
            CallbackDispatcher{"eeg_callback"},         CallbackDispatcher{"imu_callback"},
            CallbackDispatcher{"ppg_callback"},         CallbackDispatcher{"host_event_callback"},
            CallbackDispatcher{"audio_event_callback"}, CallbackDispatcher{"device_event_callback"},
        };
    };
    return tolvo_sdk::core::never_destroyed<ProcessDispatchers>().by_kind.at(static_cast<std::size_t>(kind));
}

}  // namespace tolvo_sdk::wiring
