// The asynchronous styles below the binding layer, side by side on the same work: a chain of
// awaited steps, each completed by a job posted to the runtime's workers, and a chain of
// command round trips against a headset that answers at once. Per-step nanoseconds and each
// style's ratio over the continuations are printed.
//
// The command path keeps its continuations: they go on on whichever thread the reply reached
// (the listener's), where an awaitable resumes on its own executor, a thread hop per command
// (awaitable_over_continuations is several times 1 in BM_CommandChain).

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "bench_jobs.hpp"
#include "core/result.hpp"
#include "model/device.hpp"
#include "model/device_write_functions.hpp"
#include "model/send_and_wait.hpp"
#include "model/write_path.hpp"
#include "proto/frame.hpp"
#include "proto/msg_builder.hpp"
#include "proto/tolvo/codec.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"
#include "side_by_side.hpp"

namespace tolvo_sdk {
namespace {

using bench::bench_runtime;
using bench::Countdown;
using qv_ble_core::runtime::await_continuation;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 64;
constexpr int kCommands = 32;
const std::string kContinuations = "continuations";

// --- A chain of steps -----------------------------------------------------------------------

void post_step(model::Done<core::Unit> done) {
    bench_runtime().post([done = std::move(done)] { done(core::Unit{}); });
}

void continuation_chain(int left, Countdown& finished) {
    if (left == 0) return finished.done_one();
    post_step([left, &finished](core::Unit) { continuation_chain(left - 1, finished); });
}

asio::awaitable<void> awaitable_chain(Countdown& finished) {
    for (int step = 0; step < kSteps; ++step) co_await await_continuation<core::Unit>(post_step);
    finished.done_one();
}

asio::awaitable<void> native_awaitable_chain(Countdown& finished) {
    for (int step = 0; step < kSteps; ++step) co_await asio::post(asio::use_awaitable);
    finished.done_one();
}

void BM_StepChain(benchmark::State& state) {
    Countdown finished;
    bench::SideBySide times(state, kSteps, kContinuations);
    for (auto _ : state) {
        times.time(kContinuations, [&] {
            finished.reset(1);
            continuation_chain(kSteps, finished);
            finished.wait();
        });
        times.time("awaitable", [&] {
            finished.reset(1);
            qv_ble_core::runtime::co_spawn(bench_runtime(), awaitable_chain(finished));
            finished.wait();
        });
        times.time("asio_post", [&] {
            finished.reset(1);
            qv_ble_core::runtime::co_spawn(bench_runtime(), native_awaitable_chain(finished));
            finished.wait();
        });
    }
}
BENCHMARK(BM_StepChain)->UseRealTime();

// --- A chain of command round trips ----------------------------------------------------------

// A headset that answers every request inline with a bare reply carrying its id.
class AnsweringHeadset {
public:
    explicit AnsweringHeadset(std::string id) : id_(std::move(id)) {
        model::set_device_write_function(
            id_, std::make_shared<const model::WriteFunction>(
                     [](const std::string& device_id, std::span<const std::uint8_t> frame) {
                         const auto payload =
                             frame.subspan(proto::kHeaderLength, frame.size() - proto::kFrameOverhead);
                         proto::tolvo::TolvoResp reply;
                         reply.msg_id = proto::tolvo::decode_req(payload).value().msg_id;
                         model::receive_chunk(device_id, *proto::build_response_frame(reply));
                     }));
    }
    ~AnsweringHeadset() {
        model::remove_device_write_function(id_);
        while (model::has_frames_on_their_way(id_)) std::this_thread::yield();
        model::remove_device(id_);
    }
    AnsweringHeadset(const AnsweringHeadset&) = delete;
    AnsweringHeadset& operator=(const AnsweringHeadset&) = delete;

    const std::string& id() const { return id_; }

private:
    const std::string id_;
};

proto::tolvo::TolvoReq eq_request() {
    proto::tolvo::TolvoReq request;
    request.eq_setting = proto::tolvo::EqSetting{.mode = 1};
    return request;
}

using Reply = std::optional<proto::tolvo::TolvoResp>;

auto send_to(const std::string& id) {
    return [&id](model::ReplyDone done) {
        model::send_and_wait(id, eq_request(), model::kCommandTimeout, {}, std::move(done));
    };
}

void command_chain(const std::string& id, int left, Countdown& finished, std::atomic<int>& answered) {
    if (left == 0) return finished.done_one();
    send_to(id)([&id, left, &finished, &answered](Reply reply) {
        answered.fetch_add(reply.has_value(), std::memory_order_relaxed);
        command_chain(id, left - 1, finished, answered);
    });
}

asio::awaitable<void> command_awaitable_chain(const std::string& id, std::atomic<int>& answered,
                                              Countdown& finished) {
    for (int command = 0; command < kCommands; ++command) {
        auto reply = co_await await_continuation<Reply>(send_to(id));
        answered.fetch_add(reply.has_value(), std::memory_order_relaxed);
    }
    finished.done_one();
}

void BM_CommandChain(benchmark::State& state) {
    AnsweringHeadset headset("bench-commands");
    Countdown finished;
    std::atomic<int> answered{0};
    {
        bench::SideBySide times(state, kCommands, kContinuations);
        for (auto _ : state) {
            // Started from a runtime thread, as commands are.
            times.time(kContinuations, [&] {
                finished.reset(1);
                bench_runtime().post([&] { command_chain(headset.id(), kCommands, finished, answered); });
                finished.wait();
            });
            times.time("awaitable", [&] {
                finished.reset(1);
                qv_ble_core::runtime::co_spawn(bench_runtime(),
                                               command_awaitable_chain(headset.id(), answered, finished));
                finished.wait();
            });
        }
    }
    if (answered.load() != state.iterations() * kCommands * 2)
        state.SkipWithError("a command went unanswered");
}
BENCHMARK(BM_CommandChain)->UseRealTime();

}  // namespace
}  // namespace tolvo_sdk
