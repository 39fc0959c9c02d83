#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_rules.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace qv_ble_core::runtime {
namespace {

using namespace std::chrono_literals;
using tolvo_sdk::testing::Event;
using tolvo_sdk::testing::eventually;

// Where a piece of work found itself running.
struct Landing {
    Event arrived;
    std::atomic<Runtime*> runtime{nullptr};
    Job record() {
        return [this] {
            runtime = Runtime::current();
            arrived.set();
        };
    }
};

struct Origin {
    const char* name;
    bool on_runtime;  // else a plain thread
    std::function<void(Runtime&, Job)> run_there;
};

struct Operation {
    const char* name;
    std::function<void(Job)> start;
};

const std::vector<Origin> kOrigins{
    {"plain thread", false, [](Runtime&, Job job) { std::thread(job).join(); }},
    {"blocking job", true, [](Runtime& r, Job job) { r.spawn_blocking(job).wait(); }},
    {"spawned task", true,
     [](Runtime& r, Job job) {
         Event done;
         r.spawn([&](std::stop_token) {
             job();
             done.set();
         });
         ASSERT_TRUE(done.wait());
     }},
    {"worker", true,
     [](Runtime& r, Job job) {
         Event done;
         r.post([&] {
             job();
             done.set();
         });
         ASSERT_TRUE(done.wait());
     }},
};

const std::vector<Operation> kOperations{
    {"spawn", [](Job record) { spawn([record](std::stop_token) { record(); }); }},
    {"spawn_blocking", [](Job record) { spawn_blocking(record); }},
    {"start_timer", [](Job record) { start_timer(0ms, record); }},
};

TEST(RuntimeSpawnRule, WorkStaysOnTheCallersRuntimeElseGoesToTheSharedOne) {
    Runtime runtime({.worker_threads = 2, .thread_name = "spawn-rule"});
    for (const auto& origin : kOrigins) {
        for (const auto& operation : kOperations) {
            SCOPED_TRACE(std::string(operation.name) + " from " + origin.name);
            Landing landing;
            origin.run_there(runtime, [&] { operation.start(landing.record()); });
            ASSERT_TRUE(landing.arrived.wait());
            EXPECT_EQ(landing.runtime.load(), origin.on_runtime ? &runtime : &shared_runtime());
        }
    }
}

TEST(RuntimeSpawnRule, PlainThreadsBelongToNoRuntime) {
    Runtime* seen = &shared_runtime();
    std::thread([&] { seen = Runtime::current(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(&shared_runtime(), &shared_runtime());
}

TEST(RuntimeBlockingPool, GrowsToItsBoundThenQueues) {
    // Up to the bound every job gets a thread: jobs that each wait for all the others to be
    // running at once all meet. A job past the bound runs once one of them has ended.
    constexpr int kBound = 8;
    Runtime runtime({.worker_threads = 1, .blocking_max_threads = kBound, .thread_name = "bounded"});
    ASSERT_EQ(runtime.blocking_max_threads(), std::size_t{kBound});
    std::mutex mutex;
    std::condition_variable all_arrived;
    int arrived = 0;
    std::atomic<int> met{0};
    std::atomic<std::size_t> most_threads{0};
    std::vector<BlockingHandle> handles;
    for (int i = 0; i < kBound; ++i) {
        handles.push_back(runtime.spawn_blocking([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            all_arrived.notify_all();
            if (all_arrived.wait_for(lock, tolvo_sdk::testing::kEventTimeout, [&] { return arrived >= kBound; }))
                ++met;
        }));
    }
    Event late_job_ran;
    auto late = runtime.spawn_blocking([&] {
        most_threads = runtime.blocking_thread_count();
        late_job_ran.set();
    });
    for (auto& handle : handles) ASSERT_TRUE(handle.wait_for(2 * tolvo_sdk::testing::kEventTimeout));
    ASSERT_TRUE(late_job_ran.wait());
    EXPECT_EQ(met.load(), kBound);
    EXPECT_LE(most_threads.load(), std::size_t{kBound});
}

TEST(RuntimeBlockingPool, ABurstNeverTakesMoreThreadsThanTheBound) {
    constexpr std::size_t kBound = 4;
    Runtime runtime({.worker_threads = 1, .blocking_max_threads = kBound, .thread_name = "burst"});
    std::atomic<std::size_t> most_threads{0};
    std::atomic<int> ran{0};
    std::vector<BlockingHandle> handles;
    for (int i = 0; i < 2000; ++i) {
        handles.push_back(runtime.spawn_blocking([&] {
            auto seen = runtime.blocking_thread_count();
            for (auto most = most_threads.load(); seen > most && !most_threads.compare_exchange_weak(most, seen);) {
            }
            ++ran;
        }));
    }
    for (auto& handle : handles) ASSERT_TRUE(handle.wait_for(tolvo_sdk::testing::kEventTimeout));
    EXPECT_EQ(ran.load(), 2000);
    EXPECT_LE(most_threads.load(), kBound);
}

// A retiring thread's end once needed a lock (the interpreter lock) that a submitter held
// while it joined that thread; a submitter now never waits for a thread.
TEST(RuntimeBlockingPool, SubmittersNeverWaitForARetiringThread) {
    static std::mutex farewell_lock;
    static std::atomic<int> farewells{0};
    tolvo_sdk::core::set_thread_farewell([] {
        std::lock_guard lock(farewell_lock);
        ++farewells;
    });
    {
        Runtime runtime({.worker_threads = 1, .blocking_keep_alive = 1ms, .thread_name = "farewell"});
        const auto deadline = std::chrono::steady_clock::now() + 300ms;
        int rounds = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Bursts, so that spare threads go idle and retire while the lock is held here.
            std::vector<BlockingHandle> burst;
            {
                std::lock_guard held(farewell_lock);
                for (int i = 0; i < 8; ++i) burst.push_back(runtime.spawn_blocking([] {}));
                std::this_thread::sleep_for(2ms);
            }
            for (auto& handle : burst) ASSERT_TRUE(handle.wait_for(tolvo_sdk::testing::kEventTimeout));
            ++rounds;
        }
        EXPECT_GT(rounds, 10);
    }
    tolvo_sdk::core::set_thread_farewell(nullptr);
    // Every thread said farewell before it ended, the shut-down ones included.
    EXPECT_GT(farewells.load(), 0);
}

TEST(RuntimeBlockingPool, IdleThreadsRetireButTheLastIdleOneStays) {
    Runtime runtime({.worker_threads = 1, .blocking_keep_alive = 20ms, .thread_name = "retire"});
    ASSERT_EQ(runtime.blocking_thread_count(), 0u);
    // A long task holds one thread throughout, as a callback dispatcher does.
    std::latch release_long_task(1);
    runtime.spawn([&](std::stop_token) { release_long_task.wait(); });
    // Jobs that wait for each other take a thread each.
    constexpr int kJobs = 6;
    std::latch all_running(kJobs);
    std::vector<BlockingHandle> handles;
    for (int i = 0; i < kJobs; ++i) handles.push_back(runtime.spawn_blocking([&] { all_running.arrive_and_wait(); }));
    for (auto& handle : handles) ASSERT_TRUE(handle.wait_for(tolvo_sdk::testing::kEventTimeout));
    // The idle one that stays spares a process short of threads from starting one for the
    // next job, which the long task's thread would never take.
    EXPECT_TRUE(eventually([&] { return runtime.blocking_thread_count() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runtime.blocking_thread_count(), 2u);
    Landing landing;
    runtime.spawn_blocking(landing.record()).wait();
    EXPECT_EQ(landing.runtime.load(), &runtime);
    release_long_task.count_down();
}

TEST(RuntimeBlockingHandle, WaitRethrowsWhatTheJobThrew) {
    Runtime runtime({.worker_threads = 1});
    auto handle = runtime.spawn_blocking([] { throw std::runtime_error("job failed"); });
    EXPECT_TRUE(handle.wait_for(tolvo_sdk::testing::kEventTimeout));
    try {
        handle.wait();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job failed");
    }
}

TEST(RuntimeBlockingHandle, ContinuationRunsAfterTheJobOnItsThreadOrAtOnce) {
    Runtime runtime({.worker_threads = 1});
    Event gate;
    std::atomic<bool> job_done{false};
    auto handle = runtime.spawn_blocking([&] {
        gate.wait();
        job_done = true;
    });
    Landing later;
    std::atomic<bool> saw_job_done{false};
    handle.then([&] {
        saw_job_done = job_done.load();
        later.record()();
    });
    EXPECT_FALSE(later.arrived.is_set());
    gate.set();
    ASSERT_TRUE(later.arrived.wait());
    EXPECT_TRUE(saw_job_done.load());
    EXPECT_EQ(later.runtime.load(), &runtime);

    bool ran_inline = false;
    handle.then([&] { ran_inline = true; });
    EXPECT_TRUE(ran_inline);
}

TEST(RuntimeBlockingHandle, JobCapturesAreReleasedBeforeWaitReturns) {
    Runtime runtime({.worker_threads = 1});
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    runtime.spawn_blocking([captured = std::move(captured)] {}).wait();
    EXPECT_TRUE(watch.expired());
}

TEST(RuntimeAbort, AbortStopsALongRunningTask) {
    Runtime runtime({.worker_threads = 1});
    Event started;
    Event ended;
    auto handle = runtime.spawn([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        started.set();
        never.wait(lock, stop, [] { return false; });
        ended.set();
    });
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(handle.is_finished());
    handle.abort();
    ASSERT_TRUE(ended.wait());
    EXPECT_TRUE(eventually([&] { return handle.is_finished(); }));
    handle.abort();  // a second abort of a finished task is harmless
    AbortHandle{}.abort();
}

TEST(RuntimeAbort, ShuttingDownARuntimeStopsItsTasks) {
    auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 1});
    Event started;
    std::atomic<bool> saw_stop{false};
    runtime->spawn([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        started.set();
        saw_stop = !never.wait(lock, stop, [] { return false; });
    });
    ASSERT_TRUE(started.wait());
    auto destroyed = std::async(std::launch::async, [&] { runtime.reset(); });
    ASSERT_EQ(destroyed.wait_for(tolvo_sdk::testing::kEventTimeout), std::future_status::ready);
    EXPECT_TRUE(saw_stop.load());
}

}  // namespace
}  // namespace qv_ble_core::runtime
