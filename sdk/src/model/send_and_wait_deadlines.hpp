#pragma once
// The time-outs of the replies waited for on one runtime, served by one timer armed for the
// earliest. A wait that ends first is not taken out: its entry expires unseen. A timer per
// wait would cost a wake-up of a worker for every cancelled one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "core/lock.hpp"
#include "runtime.hpp"

namespace tolvo_sdk::model {

class Expiring {
public:
    virtual ~Expiring() = default;
    // On a worker of the queue's runtime, with no lock held.
    virtual void expire() = 0;
};

class DeadlineQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The queue of `runtime`, made on first use. Runtimes that wait for replies (the
    // coroutine bridge's and the shared one) live as long as the process, and so do queues.
    static DeadlineQueue& of(qv_ble_core::runtime::Runtime& runtime);

    explicit DeadlineQueue(qv_ble_core::runtime::Runtime& runtime) : runtime_(runtime) {}
    DeadlineQueue(const DeadlineQueue&) = delete;
    DeadlineQueue& operator=(const DeadlineQueue&) = delete;

    // `waiter` expires at `deadline` unless it is gone by then.
    void add(Clock::time_point deadline, std::weak_ptr<Expiring> waiter);

    std::size_t size() const;

private:
    struct Entry {
        Clock::time_point deadline;
        std::uint64_t order;
        std::weak_ptr<Expiring> waiter;
        bool operator>(const Entry& other) const {
            return deadline != other.deadline ? deadline > other.deadline : order > other.order;
        }
    };

    void arm(Clock::time_point deadline);
    void on_timer(Clock::time_point fired_for);

    qv_ble_core::runtime::Runtime& runtime_;
    mutable core::Mutex mutex_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> entries_;
    std::uint64_t next_order_ = 0;
    // The deadline of the earliest timer still pending.
    std::optional<Clock::time_point> armed_for_;
};

}  // namespace tolvo_sdk::model
