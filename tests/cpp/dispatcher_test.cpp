#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"
#include "wiring/callback_dispatcher.hpp"

namespace tolvo_sdk::wiring {
namespace {

using core::Level;
using qv_ble_core::runtime::Job;
using qv_ble_core::runtime::Runtime;
using testing::capture_logs;
using testing::Event;

constexpr std::string_view kTarget = "tolvo_sdk::utils::callback_dispatcher";

// Runs `job` as if on a listener of `runtime`, so dispatcher workers start there.
void on(Runtime& runtime, const Job& job) {
    runtime.spawn_blocking(job).wait();
}

// Delivered job numbers, in delivery order.
class Deliveries {
public:
    Job record(int number, Event* after = nullptr) {
        return [this, number, after] {
            {
                std::lock_guard lock(mutex_);
                numbers_.push_back(number);
            }
            if (after) after->set();
        };
    }
    std::vector<int> numbers() const {
        std::lock_guard lock(mutex_);
        return numbers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> numbers_;
};

// Every test captures the records its workers write, also those it does not check.
class DispatcherTest : public ::testing::Test {
protected:
    testing::CaptureSink& sink = capture_logs();
};

std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

TEST_F(DispatcherTest, DeliversOneKindInOrderOneJobAtATime) {
    Runtime runtime({.worker_threads = 2, .thread_name = "dispatch"});
    CallbackDispatcher dispatcher("eeg_callback");
    Deliveries deliveries;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> off_runtime{0};
    Event last;
    constexpr int kJobs = 300;
    on(runtime, [&] {
        for (int i = 1; i <= kJobs; ++i) {
            auto record = deliveries.record(i, i == kJobs ? &last : nullptr);
            dispatcher.dispatch([&, record] {
                if (running.fetch_add(1) != 0) ++overlaps;
                if (Runtime::current() != &runtime) ++off_runtime;
                record();
                running.fetch_sub(1);
            });
        }
    });
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(deliveries.numbers(), range(1, kJobs));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(off_runtime.load(), 0) << "jobs must run on the runtime the worker started on";
}

// Plain jobs hand deliveries to other threads at once; a listener's run, inside its window,
// lines up the first one to run on its own thread after it.
class DispatcherProducerTest : public DispatcherTest, public ::testing::WithParamInterface<bool> {
protected:
    void produce(Runtime& runtime, const Job& job) {
        on(runtime, [&] {
            if (!GetParam()) return job();
            const qv_ble_core::runtime::NextJobWindow window;
            job();
        });
    }
};

INSTANTIATE_TEST_SUITE_P(FromPlainJobsAndListenerRuns, DispatcherProducerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InAWindow" : "Plain"; });

TEST_P(DispatcherProducerTest, KindsRunInParallel) {
    Runtime runtime({.worker_threads = 2});
    CallbackDispatcher eeg("eeg_callback");
    CallbackDispatcher imu("imu_callback");
    // Workers that have started let producers deliver.
    Event warmed_up;
    produce(runtime, [&] {
        eeg.dispatch([] {});
        imu.dispatch([&] { warmed_up.set(); });
    });
    ASSERT_TRUE(warmed_up.wait());
    Event imu_delivered;
    std::atomic<bool> eeg_saw_imu{false};
    Event eeg_done;
    produce(runtime, [&] {
        // The EEG job can only end well if an IMU job runs while it is still running.
        eeg.dispatch([&] {
            eeg_saw_imu = imu_delivered.wait();
            eeg_done.set();
        });
        imu.dispatch([&] { imu_delivered.set(); });
    });
    ASSERT_TRUE(eeg_done.wait(2 * testing::kEventTimeout));
    EXPECT_TRUE(eeg_saw_imu.load());
}

TEST_F(DispatcherTest, AJobQueuedInAListenersWindowIsDeliveredOnItsThreadAfterIt) {
    Runtime runtime({.worker_threads = 1});
    CallbackDispatcher dispatcher("eeg_callback");
    Event warmed_up;
    on(runtime, [&] { dispatcher.dispatch([&] { warmed_up.set(); }); });
    ASSERT_TRUE(warmed_up.wait());

    std::thread::id producer;
    std::atomic<bool> producer_returning{false};
    std::thread::id deliverer;
    std::atomic<bool> delivered_after_producer{false};
    Event delivered;
    on(runtime, [&] {
        producer = std::this_thread::get_id();
        const qv_ble_core::runtime::NextJobWindow window;
        dispatcher.dispatch([&] {
            deliverer = std::this_thread::get_id();
            delivered_after_producer = producer_returning.load();
            delivered.set();
        });
        producer_returning = true;
    });
    ASSERT_TRUE(delivered.wait());
    EXPECT_EQ(deliverer, producer);
    EXPECT_TRUE(delivered_after_producer.load());
}

TEST_F(DispatcherTest, FullQueueDropsFurtherJobsWithAWarning) {
    Runtime runtime({.worker_threads = 1});
    CallbackDispatcher dispatcher("eeg_callback");
    CallbackDispatcher other("imu_callback");
    Deliveries deliveries;
    Event blocked;
    Event release;
    constexpr int kQueued = static_cast<int>(CallbackDispatcher::kQueueCapacity);
    constexpr int kDropped = 7;

    on(runtime, [&] {
        dispatcher.dispatch([&] {
            blocked.set();
            release.wait(3 * testing::kEventTimeout);
        });
    });
    ASSERT_TRUE(blocked.wait());
    Event other_delivered;
    Event last_queued;
    on(runtime, [&] {
        for (int i = 1; i <= kQueued + kDropped; ++i)
            dispatcher.dispatch(deliveries.record(i, i == kQueued ? &last_queued : nullptr));
        other.dispatch([&] { other_delivered.set(); });
    });
    EXPECT_TRUE(other_delivered.wait()) << "a lagging kind held up another kind";
    const std::string full_warning =
        "⚠️  eeg_callback callback dispatcher is full (lagging callback). Dropping sample to prevent "
        "memory overflow!";
    EXPECT_EQ(sink.messages(Level::Warn, kTarget), std::vector<std::string>(kDropped, full_warning));

    release.set();
    ASSERT_TRUE(last_queued.wait());
    // Dropped jobs would show up before this one.
    Event sentinel;
    on(runtime, [&] { dispatcher.dispatch(deliveries.record(0, &sentinel)); });
    ASSERT_TRUE(sentinel.wait());
    auto expected = range(1, kQueued);
    expected.push_back(0);
    EXPECT_EQ(deliveries.numbers(), expected);
}

TEST_F(DispatcherTest, AThrowingJobIsLoggedAndTheNextOneRuns) {
    Runtime runtime({.worker_threads = 1});
    CallbackDispatcher dispatcher("ppg_callback");
    Deliveries deliveries;
    Event last;
    on(runtime, [&] {
        dispatcher.dispatch(deliveries.record(1));
        dispatcher.dispatch([] { throw std::runtime_error("bad record"); });
        dispatcher.dispatch(deliveries.record(2));
        dispatcher.dispatch(deliveries.record(3, &last));
    });
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(deliveries.numbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sink.messages(Level::Error, kTarget),
              std::vector<std::string>{"ppg_callback callback job failed: bad record"});
    EXPECT_TRUE(sink.messages(Level::Warn, kTarget).empty()) << "the worker ended or restarted";
}

// The worker's runtime goes away with jobs still queued: the next job restarts the
// dispatcher on the new caller's runtime and nothing queued is lost or reordered.
TEST_F(DispatcherTest, RestartsOnAnotherRuntimeWhenItsWorkersRuntimeEnds) {
    auto first = std::make_unique<Runtime>(qv_ble_core::runtime::RuntimeOptions{.worker_threads = 1});
    Runtime second({.worker_threads = 1});
    CallbackDispatcher dispatcher("host_event_callback");
    Deliveries deliveries;
    Event blocked;
    Event release;
    Event shutting_down;

    first->spawn([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        shutting_down.set();
    });
    on(*first, [&] {
        dispatcher.dispatch([&, record = deliveries.record(0)] {
            blocked.set();
            release.wait();
            record();
        });
        for (int i = 1; i <= 3; ++i) dispatcher.dispatch(deliveries.record(i));
    });
    ASSERT_TRUE(blocked.wait());
    auto destroyed = std::async(std::launch::async, [&] { first.reset(); });
    ASSERT_TRUE(shutting_down.wait());
    release.set();
    ASSERT_EQ(destroyed.wait_for(testing::kEventTimeout), std::future_status::ready);

    Event last;
    std::atomic<Runtime*> last_ran_on{nullptr};
    on(second, [&] {
        dispatcher.dispatch([&, record = deliveries.record(4, &last)] {
            last_ran_on = Runtime::current();
            record();
        });
    });
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(deliveries.numbers(), range(0, 4));
    EXPECT_EQ(last_ran_on.load(), &second);
    const auto warnings = sink.messages(Level::Warn, kTarget);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "host_event_callback callback dispatcher stopped"),
              1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Restarting host_event_callback callback dispatcher after send failure"),
              1);
}

// The process-wide dispatchers, first used from a thread outside any runtime, deliver
// on the shared runtime.
TEST_F(DispatcherTest, ProcessWideKindsStartOnTheSharedRuntimeFromPlainThreads) {
    EXPECT_EQ(callback_dispatcher(CallbackKind::Eeg).name(), "eeg_callback");
    EXPECT_EQ(callback_dispatcher(CallbackKind::Imu).name(), "imu_callback");
    EXPECT_EQ(callback_dispatcher(CallbackKind::Ppg).name(), "ppg_callback");
    EXPECT_EQ(callback_dispatcher(CallbackKind::HostEvent).name(), "host_event_callback");
    EXPECT_EQ(callback_dispatcher(CallbackKind::AudioEvent).name(), "audio_event_callback");
    EXPECT_EQ(callback_dispatcher(CallbackKind::DeviceEvent).name(), "device_event_callback");
    EXPECT_EQ(&callback_dispatcher(CallbackKind::Eeg), &callback_dispatcher(CallbackKind::Eeg));

    Event delivered;
    std::atomic<Runtime*> ran_on{nullptr};
    std::thread([&] {
        dispatch(CallbackKind::DeviceEvent, [&] {
            ran_on = Runtime::current();
            delivered.set();
        });
    }).join();
    ASSERT_TRUE(delivered.wait());
    EXPECT_EQ(ran_on.load(), &qv_ble_core::runtime::shared_runtime());
}

}  // namespace
}  // namespace tolvo_sdk::wiring
