// The hand-built scheduling pieces that stay, each beside what Asio offers for the same job,
// with the ratio printed as "<piece>_over_asio" (below 1: the piece is cheaper).
//
// - Per-kind ordering: the callback dispatcher against a strand over a thread pool of its
//   own: neither is clearly ahead across runs. The dispatcher stays for what a strand lacks: a
//   bounded queue, the runtime's bounded blocking threads (a callback may block in Python)
//   and delivery on a listener's own thread, which wakes no thread at all.
// - Command time-outs: the deadline queue (one timer armed for the earliest) against one
//   steady_timer per command; the runtime's timer handle, a steady_timer already, beside both.
// - Message fan-out: the broadcast channel against Asio's channel, one receiver, no waiting.
//   Asio's is a little cheaper per message, but when full it refuses the newest where the
//   listener needs the oldest dropped and counted (its "fell behind" warning).
// - Blocking work: the runtime's elastic pool against a fixed thread_pool of the same bound.

#include <benchmark/benchmark.h>

#include <asio/experimental/channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "bench_jobs.hpp"
#include "core/broadcast_channel.hpp"
#include "model/send_and_wait_deadlines.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"
#include "side_by_side.hpp"
#include "wiring/callback_dispatcher.hpp"

namespace tolvo_sdk {
namespace {

using bench::bench_runtime;
using bench::Countdown;
using bench::run_jobs;
using namespace std::chrono_literals;

const std::string kAsio = "asio";

// --- Per-kind ordering -----------------------------------------------------------------------

// A burst within the dispatcher's queue capacity, and one job at a time as a sparse stream of
// packets has it: the cost of a wake-up.
void BM_PerKindOrdering(benchmark::State& state) {
    const auto jobs = static_cast<int>(state.range(0));
    wiring::CallbackDispatcher dispatcher("bench");
    asio::thread_pool pool(1);
    auto strand = asio::make_strand(pool.get_executor());
    Countdown countdown;
    {
        bench::SideBySide times(state, jobs, kAsio);
        for (auto _ : state) {
            times.time("dispatcher", [&] {
                run_jobs(countdown, jobs, [&](auto job) { dispatcher.dispatch(std::move(job)); });
            });
            times.time(kAsio, [&] {
                run_jobs(countdown, jobs, [&](auto job) { asio::post(strand, std::move(job)); });
            });
        }
    }
    pool.join();
}
BENCHMARK(BM_PerKindOrdering)->Arg(512)->Arg(1)->UseRealTime();

// --- Command time-outs -----------------------------------------------------------------------

constexpr int kCommands = 1000;
constexpr auto kTimeout = 2s;  // the command time-out; every command here is answered first

struct NeverExpires final : model::Expiring {
    void expire() override {}
};

void BM_CommandTimeouts(benchmark::State& state) {
    auto& runtime = bench_runtime();
    // The runtime's own queue, which outlives its armed timer as the product's queues do.
    auto& queue = model::DeadlineQueue::of(runtime);
    auto& io = qv_ble_core::runtime::io_context(runtime);
    Countdown cancelled;
    std::vector<std::shared_ptr<NeverExpires>> waits(kCommands);
    std::vector<qv_ble_core::runtime::TimerHandle> handles(kCommands);
    std::vector<std::shared_ptr<asio::steady_timer>> timers(kCommands);
    bench::SideBySide times(state, kCommands, kAsio);
    for (auto _ : state) {
        times.time("deadline_queue", [&] {
            const auto deadline = model::DeadlineQueue::Clock::now() + kTimeout;
            for (auto& wait : waits) {
                wait = std::make_shared<NeverExpires>();
                queue.add(deadline, wait);
            }
            for (auto& wait : waits) queue.remove(*wait);
            for (auto& wait : waits) wait.reset();
        });
        times.time("runtime_timer", [&] {
            for (auto& handle : handles) handle = runtime.start_timer(kTimeout, [] {});
            for (auto& handle : handles) handle.cancel();
            for (auto& handle : handles) handle = {};
        });
        times.time(kAsio, [&] {
            cancelled.reset(kCommands);
            for (auto& timer : timers) {
                timer = std::make_shared<asio::steady_timer>(io, kTimeout);
                timer->async_wait([timer, &cancelled](const asio::error_code&) { cancelled.done_one(); });
            }
            for (auto& timer : timers) timer->cancel();
            for (auto& timer : timers) timer.reset();
            cancelled.wait();
        });
    }
}
BENCHMARK(BM_CommandTimeouts)->UseRealTime();

// --- Message fan-out -------------------------------------------------------------------------

constexpr int kMessages = 256;
using Message = std::shared_ptr<const int>;

void BM_MessageChannel(benchmark::State& state) {
    core::BroadcastChannel<Message> broadcast(kMessages);
    auto receiver = broadcast.subscribe();
    std::vector<Message> taken;
    taken.reserve(kMessages);
    asio::io_context io;
    asio::experimental::channel<void(asio::error_code, Message)> channel(io, kMessages);
    const auto message = std::make_shared<const int>(7);
    bench::SideBySide times(state, kMessages, kAsio);
    for (auto _ : state) {
        times.time("broadcast", [&] {
            for (int sent = 0; sent < kMessages; ++sent) (void)broadcast.send(message);
            taken.clear();
            (void)receiver.take_waiting(kMessages, taken);
        });
        times.time(kAsio, [&] {
            for (int sent = 0; sent < kMessages; ++sent) channel.try_send(asio::error_code{}, message);
            taken.clear();
            while (channel.try_receive([&](asio::error_code, Message m) { taken.push_back(std::move(m)); })) {
            }
        });
        if (taken.size() != kMessages) state.SkipWithError("a message went missing");
    }
}
BENCHMARK(BM_MessageChannel);

// --- Blocking work ---------------------------------------------------------------------------

constexpr int kJobs = 256;

void BM_BlockingJobs(benchmark::State& state) {
    auto& runtime = bench_runtime();
    asio::thread_pool pool(runtime.blocking_max_threads());
    Countdown countdown;
    {
        bench::SideBySide times(state, kJobs, kAsio);
        for (auto _ : state) {
            times.time("blocking_pool", [&] {
                run_jobs(countdown, kJobs, [&](auto job) { runtime.post_blocking(std::move(job)); });
            });
            times.time(kAsio, [&] {
                run_jobs(countdown, kJobs, [&](auto job) { asio::post(pool, std::move(job)); });
            });
        }
    }
    pool.join();
}
BENCHMARK(BM_BlockingJobs)->UseRealTime();

}  // namespace
}  // namespace tolvo_sdk
