#include "model/send_and_wait_deadlines.hpp"

#include <map>
#include <mutex>

namespace tolvo_sdk::model {

DeadlineQueue& DeadlineQueue::of(qv_ble_core::runtime::Runtime& runtime) {
    static auto* mutex = std::make_unique<core::Mutex>().release();
    static auto* queues =
        std::make_unique<std::map<qv_ble_core::runtime::Runtime*, DeadlineQueue*>>().release();
    std::lock_guard guard(*mutex);
    auto& queue = (*queues)[&runtime];
    if (queue == nullptr) queue = std::make_unique<DeadlineQueue>(runtime).release();
    return *queue;
}

void DeadlineQueue::add(Clock::time_point deadline, std::weak_ptr<Expiring> waiter) {
    std::lock_guard guard(mutex_);
    entries_.push(Entry{deadline, next_order_++, std::move(waiter)});
    if (!armed_for_ || deadline < *armed_for_) arm(deadline);
}

std::size_t DeadlineQueue::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

void DeadlineQueue::arm(Clock::time_point deadline) {
    armed_for_ = deadline;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    runtime_.start_timer(std::max(delay, std::chrono::milliseconds{0}),
                         [this, deadline] { on_timer(deadline); });
}

void DeadlineQueue::on_timer(Clock::time_point fired_for) {
    std::vector<std::weak_ptr<Expiring>> due;
    {
        std::lock_guard guard(mutex_);
        if (armed_for_ == fired_for) armed_for_.reset();
        const auto now = Clock::now();
        while (!entries_.empty() && entries_.top().deadline <= now) {
            due.push_back(entries_.top().waiter);
            entries_.pop();
        }
        if (!entries_.empty() && !armed_for_) arm(entries_.top().deadline);
    }
    for (const auto& waiter : due)
        if (auto alive = waiter.lock()) alive->expire();
}

}  // namespace tolvo_sdk::model
