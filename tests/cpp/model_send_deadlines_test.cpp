#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/send_and_wait_deadlines.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::model {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineQueue::Clock;

// Records the order in which waiters expire.
struct ExpiryLog {
    std::mutex mutex;
    std::vector<int> order;
    testing::Event all_done;
    std::size_t expected = 0;

    void add(int id) {
        std::lock_guard guard(mutex);
        order.push_back(id);
        if (order.size() == expected) all_done.set();
    }
};

class RecordingWaiter final : public Expiring {
public:
    RecordingWaiter(ExpiryLog& log, int id) : log_(log), id_(id) {}
    void expire() override { log_.add(id_); }

private:
    ExpiryLog& log_;
    int id_;
};

TEST(DeadlineQueueTest, ExpiresInDeadlineOrderAndRearmsForAnEarlierOne) {
    // The runtime goes first, so that no timer of it can run on a destroyed queue.
    std::unique_ptr<DeadlineQueue> owned_queue;
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 2, .thread_name = "deadlines"});
    owned_queue = std::make_unique<DeadlineQueue>(runtime);
    auto& queue = *owned_queue;
    ExpiryLog log;
    log.expected = 3;
    const auto now = Clock::now();
    auto late = std::make_shared<RecordingWaiter>(log, 3);
    auto middle = std::make_shared<RecordingWaiter>(log, 2);
    auto early = std::make_shared<RecordingWaiter>(log, 1);
    // The earliest comes last: the timer armed for the first must not hold it back.
    queue.add(now + 300ms, late);
    queue.add(now + 150ms, middle);
    queue.add(now + 20ms, early);

    ASSERT_TRUE(log.all_done.wait());
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.size(), 0u);
}

TEST(DeadlineQueueTest, AWaiterGoneBeforeItsDeadlineIsSkipped) {
    // The runtime goes first, so that no timer of it can run on a destroyed queue.
    std::unique_ptr<DeadlineQueue> owned_queue;
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 1, .thread_name = "deadlines"});
    owned_queue = std::make_unique<DeadlineQueue>(runtime);
    auto& queue = *owned_queue;
    ExpiryLog log;
    log.expected = 1;
    auto gone = std::make_shared<RecordingWaiter>(log, 1);
    auto kept = std::make_shared<RecordingWaiter>(log, 2);
    queue.add(Clock::now() + 10ms, gone);
    queue.add(Clock::now() + 40ms, kept);
    gone.reset();

    ASSERT_TRUE(log.all_done.wait());
    EXPECT_EQ(log.order, std::vector<int>{2});
    EXPECT_EQ(queue.size(), 0u);
}

TEST(DeadlineQueueTest, NeverExpiresEarly) {
    // The runtime goes first, so that no timer of it can run on a destroyed queue.
    std::unique_ptr<DeadlineQueue> owned_queue;
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 2, .thread_name = "deadlines"});
    owned_queue = std::make_unique<DeadlineQueue>(runtime);
    auto& queue = *owned_queue;
    constexpr int kWaiters = 50;
    std::vector<Clock::time_point> deadlines(kWaiters);
    std::vector<Clock::time_point> fired(kWaiters);
    std::atomic<int> remaining{kWaiters};
    testing::Event done;

    struct Stamp final : Expiring {
        Clock::time_point& at;
        std::atomic<int>& remaining;
        testing::Event& done;
        Stamp(Clock::time_point& a, std::atomic<int>& r, testing::Event& d) : at(a), remaining(r), done(d) {}
        void expire() override {
            at = Clock::now();
            if (--remaining == 0) done.set();
        }
    };
    std::vector<std::shared_ptr<Stamp>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        deadlines[i] = Clock::now() + std::chrono::milliseconds((i * 7) % 40 + 1);
        waiters.push_back(std::make_shared<Stamp>(fired[i], remaining, done));
        queue.add(deadlines[i], waiters.back());
    }
    ASSERT_TRUE(done.wait());
    for (int i = 0; i < kWaiters; ++i) EXPECT_GE(fired[i], deadlines[i]) << "waiter " << i;
}

TEST(DeadlineQueueTest, ARemovedOrDestroyedWaiterLeavesAtOnceAndNeverExpires) {
    // The runtime goes first, so that no timer of it can run on a destroyed queue.
    std::unique_ptr<DeadlineQueue> owned_queue;
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 1, .thread_name = "deadlines"});
    owned_queue = std::make_unique<DeadlineQueue>(runtime);
    auto& queue = *owned_queue;
    ExpiryLog log;
    log.expected = 2;
    std::vector<std::shared_ptr<RecordingWaiter>> waiters;
    for (int id = 1; id <= 5; ++id) {
        waiters.push_back(std::make_shared<RecordingWaiter>(log, id));
        queue.add(Clock::now() + std::chrono::milliseconds(10 * id), waiters.back());
    }
    // From the heap's top, its middle and its end.
    queue.remove(*waiters[0]);
    queue.remove(*waiters[2]);
    waiters[4].reset();
    EXPECT_EQ(queue.size(), 2u);
    queue.remove(*waiters[0]);  // no longer queued: nothing happens
    EXPECT_EQ(queue.size(), 2u);

    ASSERT_TRUE(log.all_done.wait());
    EXPECT_EQ(log.order, (std::vector<int>{2, 4}));
    EXPECT_EQ(queue.size(), 0u);
}

// Waiters dropped by other threads while the timer takes them due: each either expires while
// still alive or is skipped, and the queue ends empty.
TEST(DeadlineQueueTest, WaitersDroppedWhileTheyFallDueAreSafe) {
    std::unique_ptr<DeadlineQueue> owned_queue;
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 2, .thread_name = "deadlines"});
    owned_queue = std::make_unique<DeadlineQueue>(runtime);
    auto& queue = *owned_queue;
    constexpr int kWaiters = 400;
    std::atomic<int> expired{0};
    struct Counting final : Expiring {
        std::atomic<int>& count;
        explicit Counting(std::atomic<int>& c) : count(c) {}
        void expire() override { ++count; }
    };
    std::vector<std::shared_ptr<Counting>> kept;
    std::vector<std::shared_ptr<Counting>> dropped;
    for (int i = 0; i < kWaiters; ++i) {
        auto waiter = std::make_shared<Counting>(expired);
        queue.add(Clock::now() + std::chrono::milliseconds(i % 5), waiter);
        (i % 2 == 0 ? kept : dropped).push_back(std::move(waiter));
    }
    std::thread dropper([&] {
        for (auto& waiter : dropped) waiter.reset();
    });
    dropper.join();
    ASSERT_TRUE(testing::eventually([&] { return queue.size() == 0; }));
    EXPECT_GE(expired.load(), kWaiters / 2);
    EXPECT_LE(expired.load(), kWaiters);
}

}  // namespace
}  // namespace tolvo_sdk::model
