// The algorithm engine: one second of 256 Hz EEG from one headset (eight packets of 32
// samples, with the one meditation inference they bring), so the rate is how many headsets
// one core keeps up with in real time (target: 1,000); the same second of many headsets
// posted by several listener-like threads through the engine's intake, with a meditation
// callback set, as process CPU per packet; and one model inference on the built-in engine
// against TensorFlow Lite's C library on the same input (target ratio: at most 1.0).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo_callbacks.hpp"
#include "algo/meditation/backends.hpp"
#include "algo/engine.hpp"
#include "algo/interpreter/tflite/predictor.hpp"
#include "wiring/algorithm_sinks.hpp"
#include "wiring/engine_intake.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kChannels = 7;
constexpr std::size_t kPacketSamples = 32;
constexpr int kPacketsPerSecond = 8;
constexpr double kTargetDevicesPerCore = 1000.0;

model::EegRecord eeg_packet(std::size_t first_sample) {
    model::EegRecord packet;
    packet.sample_rate_hz = 256;
    for (std::size_t s = 0; s < kPacketSamples; ++s) {
        const double t = static_cast<double>(first_sample + s) / 256.0;
        for (std::size_t c = 0; c < kChannels; ++c)
            packet.eeg_voltages.push_back(static_cast<float>(20.0 * std::sin(2 * M_PI * (6.0 + 2.0 * c) * t) +
                                                             6.0 * std::sin(2 * M_PI * 21.0 * t)));
    }
    return packet;
}

void BM_EngineSecondOfEeg(benchmark::State& state) {
    AlgoEngine engine;
    engine.initialize();
    const std::string id = "bench";
    std::vector<model::EegRecord> second;
    for (int p = 0; p < kPacketsPerSecond; ++p) second.push_back(eeg_packet(std::size_t(p) * kPacketSamples));
    // Full rings first, so every measured second brings one inference.
    for (int fill = 0; fill < 5; ++fill)
        for (const auto& packet : second) engine.feed_eeg_packet(id, wiring::engine_packet(packet), kChannels);
    for (auto _ : state)
        for (const auto& packet : second) engine.feed_eeg_packet(id, wiring::engine_packet(packet), kChannels);
    state.counters["devices_per_core"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vs_target"] =
        benchmark::Counter(double(state.iterations()) / kTargetDevicesPerCore, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineSecondOfEeg)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One second of `headsets` devices' EEG, posted in schedule order by `posters` threads (each
// owning every posters-th device) as listeners would, then drained; the meditation callback
// counts. More packets than the intake held before it batched, so a queue that fills shows.
void BM_IntakeSecondOfEeg(benchmark::State& state) {
    const auto headsets = std::size_t(state.range(0));
    const auto posters = std::size_t(state.range(1));
    AlgoEngine engine;
    engine.initialize();
    wiring::EngineIntake intake([&](const wiring::PostedAlgoInput& posted) {
        const auto& eeg = std::get<wiring::PostedEegPacket>(posted.input);
        engine.feed_eeg_packet(posted.device_id, wiring::engine_packet(eeg.packet), eeg.channels);
    });
    std::vector<std::string> ids;
    for (std::size_t d = 0; d < headsets; ++d) ids.push_back("AA:BB:CC:DD:" + std::to_string(100000 + d));
    std::vector<model::EegRecord> second;
    for (int p = 0; p < kPacketsPerSecond; ++p) second.push_back(eeg_packet(std::size_t(p) * kPacketSamples));
    for (int fill = 0; fill < 5; ++fill)
        for (const auto& id : ids)
            for (const auto& packet : second) engine.feed_eeg_packet(id, wiring::engine_packet(packet), kChannels);
    std::atomic<std::uint64_t> results{0};
    algo_set_meditation_callback([&](const std::string&, float, float, float) { ++results; });
    double cpu = 0;
    for (auto _ : state) {
        const double started = process_cpu_seconds();
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < posters; ++t)
            threads.emplace_back([&, t] {
                for (const auto& packet : second)
                    for (std::size_t d = t; d < headsets; d += posters)
                        intake.post_eeg_packet(ids[d], packet, kChannels);
            });
        threads.clear();
        intake.wait_until_drained();
        cpu += process_cpu_seconds() - started;
    }
    algo_set_meditation_callback(nullptr);
    const double packets = double(state.iterations()) * double(headsets) * kPacketsPerSecond;
    state.counters["cpu_us_per_packet"] = cpu / packets * 1e6;
    state.counters["results_per_second"] = double(results.load()) / double(state.iterations());
}
BENCHMARK(BM_IntakeSecondOfEeg)->Args({400, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> model_input() {
    std::vector<float> input(1280 * 3);
    for (std::size_t t = 0; t < 1280; ++t)
        for (std::size_t c = 0; c < 3; ++c)
            input[t * 3 + c] =
                static_cast<float>(25.0 * std::sin(2 * M_PI * (7.0 + 6.0 * c) * double(t) / 256.0));
    return input;
}

// Both back ends alternate on the same input within one run; the ratio is built-in over native.
void BM_BuiltInOverTflite(benchmark::State& state) {
    auto native = tflite::create_native_predictor(embedded_meditation_model());
    auto plan = create_built_in_predictor(embedded_meditation_model());
    if (!native || !plan) {
        state.SkipWithError(native ? plan.error().c_str() : native.error().c_str());
        return;
    }
    const auto input = model_input();
    using Clock = std::chrono::steady_clock;
    Clock::duration native_time{}, plan_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize((*native)->run(input));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize((*plan)->run(input));
        const auto end = Clock::now();
        native_time += middle - start;
        plan_time += end - middle;
    }
    const auto per_run = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / double(state.iterations());
    };
    state.counters["tflite_us"] = per_run(native_time);
    state.counters["built_in_us"] = per_run(plan_time);
    state.counters["built_in_over_tflite"] = per_run(plan_time) / per_run(native_time);
}
BENCHMARK(BM_BuiltInOverTflite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo_sdk::algo
