#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <vector>

#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"
#include "runtime_test_support.hpp"

namespace qv_ble_core::runtime {
namespace {

using namespace std::chrono_literals;
using tolvo_sdk::testing::Event;
using tolvo_sdk::testing::eventually;

TEST(RuntimeTimer, FiresOnAWorkerOfItsRuntime) {
    Runtime runtime({.worker_threads = 2});
    Event fired;
    std::atomic<Runtime*> fired_on{nullptr};
    auto timer = runtime.start_timer(5ms, [&] {
        fired_on = Runtime::current();
        fired.set();
    });
    ASSERT_TRUE(fired.wait());
    EXPECT_EQ(fired_on.load(), &runtime);
    EXPECT_FALSE(timer.cancel()) << "a fired timer cannot be cancelled";
}

TEST(RuntimeTimer, CancelKeepsTheCallbackFromRunningAndReleasesIt) {
    auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 1});
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> fired{false};
    auto timer = runtime->start_timer(1h, [&fired, token = std::move(token)] { fired = true; });
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.cancel()) << "only the first cancel wins";
    EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "cancelled wait still holds its callback";
    runtime.reset();
    EXPECT_FALSE(fired.load());
    EXPECT_FALSE(TimerHandle{}.cancel());
}

// Exactly one side wins each race between a deadline and a cancel.
TEST(RuntimeTimer, FireAndCancelNeverBothWin) {
    constexpr int kRounds = 300;
    auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 4});
    std::vector<std::atomic<bool>> fired(kRounds);
    std::vector<bool> cancelled(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        auto timer = runtime->start_timer(0ms, [&fired, i] { fired[i] = true; });
        cancelled[i] = timer.cancel();
    }
    runtime.reset();  // every callback that started has finished
    for (int i = 0; i < kRounds; ++i) EXPECT_NE(fired[i].load(), cancelled[i]) << "round " << i;
}

TEST(RuntimeCoroutine, RunsOnItsRuntimeAndAbortCancelsTheAwaitedOperation) {
    Runtime runtime({.worker_threads = 2});
    Event waiting;
    Event cancelled;
    std::atomic<Runtime*> ran_on{nullptr};
    auto task = [&]() -> asio::awaitable<void> {
        ran_on = Runtime::current();
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        waiting.set();
        try {
            co_await timer.async_wait(asio::use_awaitable);
        } catch (const asio::system_error& e) {
            if (e.code() == asio::error::operation_aborted) cancelled.set();
        }
    };
    auto handle = co_spawn(runtime, task());
    ASSERT_TRUE(waiting.wait());
    EXPECT_EQ(ran_on.load(), &runtime);
    EXPECT_FALSE(handle.is_finished());
    handle.abort();
    ASSERT_TRUE(cancelled.wait());
    EXPECT_TRUE(eventually([&] { return handle.is_finished(); }));
}

}  // namespace
}  // namespace qv_ble_core::runtime
