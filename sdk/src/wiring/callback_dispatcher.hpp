#pragma once
// Delivers one kind of callback in order without making its producers wait: jobs go on
// a bounded queue and are run one at a time on blocking threads, where an application
// callback may take as long as it likes. Kinds run in parallel. One worker per kind waits
// for jobs; a producer on the worker's runtime takes the delivery on instead, and a
// listener's run does so on its own thread once it has ended, which spares a thread
// wake-up per job.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/lock.hpp"
#include "wiring/callback_job_queue.hpp"

namespace tolvo_sdk::wiring {

class CallbackDispatcher {
public:
    static constexpr std::size_t kQueueCapacity = 1024;

    explicit CallbackDispatcher(std::string_view name) : name_(name) {}
    // Lets the worker run what is queued, then end.
    ~CallbackDispatcher();
    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    std::string_view name() const { return name_; }

    // Queues `job`, starting the worker on the calling thread's runtime (else the shared
    // one) when none runs. A full queue drops the job with a warning. Never waits.
    void dispatch(CallbackJob job);

private:
    std::shared_ptr<CallbackJobQueue> queue_with_worker();
    void deliver_after_this_job(const std::shared_ptr<CallbackJobQueue>& queue);
    void start_worker(const std::shared_ptr<CallbackJobQueue>& queue);

    const std::string_view name_;
    core::Mutex mutex_;
    std::shared_ptr<CallbackJobQueue> queue_;
    bool worker_started_ = false;
};

enum class CallbackKind : std::uint8_t { Eeg, Imu, Ppg, HostEvent, AudioEvent, DeviceEvent };

// The process-wide dispatcher of each kind, created on first use.
CallbackDispatcher& callback_dispatcher(CallbackKind kind);

inline void dispatch(CallbackKind kind, CallbackJob job) {
    callback_dispatcher(kind).dispatch(std::move(job));
}

}  // namespace tolvo_sdk::wiring
