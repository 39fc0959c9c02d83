#pragma once
// The time-outs of the replies waited for on one runtime, served by one timer armed for the
// earliest. A wait that ends first takes its entry out, so the queue holds only the waits
// still in flight. The timer is not moved back when the earliest entry leaves: it fires for
// nothing once and is armed again for the earliest left, so a steady stream of commands
// arms it about once per time-out instead of once per command.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/lock.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::model {

class DeadlineQueue;

// Something that expires unless it is taken out of its queue first. It leaves the queue by
// itself when it is destroyed.
class Expiring {
public:
    Expiring() = default;
    Expiring(const Expiring&) = delete;
    Expiring& operator=(const Expiring&) = delete;
    virtual ~Expiring();

    // On a worker of the queue's runtime, with no lock held.
    virtual void expire() = 0;

private:
    friend class DeadlineQueue;
    static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);

    // All guarded by the queue's lock, except `queue_`, which only tells the destructor
    // whether it has a queue to leave.
    std::atomic<DeadlineQueue*> queue_{nullptr};
    std::weak_ptr<Expiring> self_;
    std::chrono::steady_clock::time_point deadline_{};
    std::uint64_t order_ = 0;
    std::size_t index_ = kNotQueued;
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

    // `waiter` expires at `deadline` unless it is removed, or gone, by then. A waiter is in
    // at most one queue at a time, once.
    void add(Clock::time_point deadline, const std::shared_ptr<Expiring>& waiter);
    // Takes `waiter` out; nothing when it is not in the queue (any more).
    void remove(Expiring& waiter);

    std::size_t size() const;

private:
    static bool earlier(const Expiring& a, const Expiring& b) {
        return a.deadline_ != b.deadline_ ? a.deadline_ < b.deadline_ : a.order_ < b.order_;
    }
    // The heap of waiters, each knowing its index, so that one can leave from the middle.
    void place(std::size_t index, Expiring* waiter);
    void sift_up(std::size_t index);
    void sift_down(std::size_t index);
    void take_out(Expiring& waiter);

    void arm(Clock::time_point deadline);
    void on_timer(Clock::time_point fired_for);

    qv_ble_core::runtime::Runtime& runtime_;
    mutable core::Mutex mutex_;
    std::vector<Expiring*> heap_;
    std::uint64_t next_order_ = 0;
    // The deadline of the earliest timer still pending.
    std::optional<Clock::time_point> armed_for_;
};

}  // namespace tolvo_sdk::model
