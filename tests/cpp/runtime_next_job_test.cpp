#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace qv_ble_core::runtime {
namespace {

using namespace std::chrono_literals;
using tolvo_sdk::testing::Event;
using tolvo_sdk::testing::eventually;

// Where and when a posted job ran, seen from the job that posted it.
struct Arrival {
    Event ran;
    std::atomic<Runtime*> runtime{nullptr};
    std::thread::id thread;
    std::atomic<bool> poster_had_returned{false};
    std::atomic<bool> poster_returning{false};

    Job record() {
        return [this] {
            runtime = Runtime::current();
            thread = std::this_thread::get_id();
            poster_had_returned = poster_returning.load();
            ran.set();
        };
    }
};

TEST(RuntimeNextJob, InAWindowItRunsOnTheSameThreadOnceThePosterHasReturned) {
    Runtime runtime({.worker_threads = 1, .thread_name = "next-job"});
    Arrival arrival;
    std::thread::id poster;
    runtime
        .spawn_blocking([&] {
            poster = std::this_thread::get_id();
            const NextJobWindow window;
            runtime.post_blocking_next(arrival.record());
            // Lined up, it cannot have run yet.
            EXPECT_FALSE(arrival.ran.is_set());
            arrival.poster_returning = true;
        })
        .wait();
    ASSERT_TRUE(arrival.ran.wait());
    EXPECT_EQ(arrival.thread, poster);
    EXPECT_TRUE(arrival.poster_had_returned.load());
    EXPECT_EQ(arrival.runtime.load(), &runtime);
}

TEST(RuntimeNextJob, HandingOnSendsTheLinedUpJobToAnotherThreadAtOnce) {
    Runtime runtime({.worker_threads = 1, .thread_name = "next-job"});
    Arrival arrival;
    std::thread::id poster;
    runtime
        .spawn_blocking([&] {
            poster = std::this_thread::get_id();
            const NextJobWindow window;
            runtime.post_blocking_next(arrival.record());
            hand_on_next_blocking_job();
            // Lined up still, it could only time out here.
            EXPECT_TRUE(arrival.ran.wait());
        })
        .wait();
    ASSERT_TRUE(arrival.ran.is_set());
    EXPECT_NE(arrival.thread, poster);
    EXPECT_EQ(arrival.runtime.load(), &runtime);
}

// Each case posts from somewhere and then waits for the posted job: had it been lined up
// behind the poster, that wait could only time out.
struct Elsewhere {
    const char* name;
    std::function<void(Runtime& runtime, Runtime& other, const Job& post_and_wait)> run_there;
};

const std::vector<Elsewhere> kElsewhere{
    {"outside a window", [](Runtime& r, Runtime&, const Job& job) { r.spawn_blocking(job).wait(); }},
    {"a second job in one window",
     [](Runtime& r, Runtime&, const Job& job) {
         Event first_ran;
         r.spawn_blocking([&] {
              const NextJobWindow window;
              r.post_blocking_next([&] { first_ran.set(); });
              job();
          }).wait();
         EXPECT_TRUE(first_ran.wait());
     }},
    {"a plain thread in a window",
     [](Runtime&, Runtime&, const Job& job) {
         std::thread([&] {
             const NextJobWindow window;
             job();
         }).join();
     }},
    {"another runtime's window",
     [](Runtime&, Runtime& other, const Job& job) {
         other
             .spawn_blocking([&] {
                 const NextJobWindow window;
                 job();
             })
             .wait();
     }},
};

TEST(RuntimeNextJob, ElsewhereItGoesToAnotherThreadOfItsRuntimeAtOnce) {
    Runtime runtime({.worker_threads = 1, .thread_name = "next-job"});
    Runtime other({.worker_threads = 1, .thread_name = "other"});
    for (const auto& place : kElsewhere) {
        SCOPED_TRACE(place.name);
        Arrival arrival;
        std::thread::id poster;
        place.run_there(runtime, other, [&] {
            poster = std::this_thread::get_id();
            runtime.post_blocking_next(arrival.record());
            EXPECT_TRUE(arrival.ran.wait());
        });
        ASSERT_TRUE(arrival.ran.is_set());
        EXPECT_NE(arrival.thread, poster);
        EXPECT_EQ(arrival.runtime.load(), &runtime);
    }
}

// The thread that went idle last takes the next job, so under a steady trickle one thread
// does the work and the others retire.
TEST(RuntimeBlockingPool, ASteadyTrickleKeepsOneThreadBusyAndTheOthersRetire) {
    constexpr int kBurst = 4;
    Runtime runtime({.worker_threads = 1, .blocking_keep_alive = 300ms, .thread_name = "trickle"});
    std::latch all_running(kBurst);
    std::vector<BlockingHandle> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.push_back(runtime.spawn_blocking([&] { all_running.arrive_and_wait(); }));
    for (const auto& handle : burst) handle.wait();
    ASSERT_EQ(runtime.blocking_thread_count(), static_cast<std::size_t>(kBurst));

    const bool shrank = eventually([&] {
        runtime.spawn_blocking([] {}).wait();
        std::this_thread::sleep_for(10ms);
        return runtime.blocking_thread_count() == 1;
    });
    EXPECT_TRUE(shrank) << runtime.blocking_thread_count() << " threads left";
}

}  // namespace
}  // namespace qv_ble_core::runtime
