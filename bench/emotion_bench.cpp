// Cost of one emotion window (band-pass, spectrum, 91 features, quality control, two
// forests, history) against the time between two windows of one device (768 samples at
// 256 Hz, 3 s). The ratio is how many devices one core keeps up with; the target is at
// most 0.25 ms per window, and no allocation once the runtime has seen its first window.
//
// The model has the size of a deployed one: 200 trees per task, each a complete tree of
// ten levels whose thresholds lie around the features of real-looking windows, so every
// walk takes both turns.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "algo/emotion/features.hpp"
#include "algo/emotion/runtime.hpp"
#include "allocation_counter.hpp"

namespace tolvo_sdk::algo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSecondsBetweenWindows = kEmotionStepSamples / kEmotionSampleRate;
constexpr int kTreesPerTask = 200;
constexpr int kTreeLevels = 10;
constexpr int kWindowKinds = 8;

EmotionWindow eeg_window(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831855f);
    const float frequencies[] = {2.0f, 6.5f, 10.0f, 21.0f, 37.0f};
    EmotionWindow window{};
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        float phases[5];
        for (auto& p : phases) p = phase(rng);
        for (std::size_t i = 0; i < kEmotionWindowSamples; ++i) {
            const float t = static_cast<float>(i) / 256.0f;
            float x = noise(rng);
            for (int k = 0; k < 5; ++k)
                x += 10.0f * std::sin(2.0f * std::numbers::pi_v<float> * frequencies[k] * t + phases[k]);
            window[c * kEmotionWindowSamples + i] = x;
        }
    }
    return window;
}

EmotionForest random_forest(std::mt19937& rng, const EmotionFeatures& typical) {
    constexpr std::uint32_t inner = (1u << kTreeLevels) - 1;
    constexpr std::uint32_t size = 2 * inner + 1;
    std::uniform_int_distribution<std::uint16_t> feature(0, kEmotionFeatureCount - 1);
    std::normal_distribution<float> spread(0.0f, 0.05f);
    std::uniform_real_distribution<float> probability(0.0f, 1.0f);
    std::vector<ForestNode> nodes;
    nodes.reserve(static_cast<std::size_t>(kTreesPerTask) * size);
    for (int t = 0; t < kTreesPerTask; ++t) {
        for (std::uint32_t j = 0; j < inner; ++j) {
            const auto f = feature(rng);
            const auto around = static_cast<float>(typical[f]);
            nodes.push_back({around + spread(rng) * (std::fabs(around) + 0.01f), f, 2 * j + 1, 2 * j + 2});
        }
        for (std::uint32_t j = inner; j < size; ++j) nodes.push_back({probability(rng), kLeafFeature, 0, 0});
    }
    return EmotionForest(std::move(nodes), std::vector<std::uint32_t>(kTreesPerTask, size));
}

EmotionRuntime deployed_size_runtime() {
    EmotionFeatureExtractor extractor;
    const auto typical = extractor.extract(eeg_window(0));
    std::mt19937 rng(42);
    EmotionForestModel model;
    EmotionQcParams qc;
    qc.broad_scale.fill(1.0);
    qc.mobility_scale.fill(1.0);
    qc.z_threshold = 1e30;
    qc.gamma_ratio_threshold = 1e30;
    model.qc = qc;
    model.valence = random_forest(rng, typical);
    model.arousal = random_forest(rng, typical);
    return EmotionRuntime::create(std::move(model)).value();
}

// What the timed loop cost per window; `allocated` counts the allocations since it started.
void report(benchmark::State& state, std::int64_t windows, std::chrono::duration<double> elapsed,
            std::int64_t allocated) {
    const double per_window = elapsed.count() / static_cast<double>(windows);
    state.SetItemsProcessed(windows);
    state.counters["ms/window"] = per_window * 1e3;
    state.counters["devices/core"] = kSecondsBetweenWindows / per_window;
    state.counters["allocs/window"] = static_cast<double>(allocated) / static_cast<double>(windows);
}

void BM_EmotionWindow(benchmark::State& state) {
    auto runtime = deployed_size_runtime();
    std::vector<EmotionWindow> windows;
    for (int k = 0; k < kWindowKinds; ++k) windows.push_back(eeg_window(static_cast<unsigned>(k + 1)));

    constexpr std::string_view kDevice = "AA:BB:CC:DD:EE:FF";
    runtime.process_emotion_window(kDevice, windows.back());  // the device's state exists from here on
    std::int64_t count = 0;
    const auto allocated = bench::allocations_so_far();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto outcome = runtime.process_emotion_window(kDevice, windows[count % kWindowKinds]);
        benchmark::DoNotOptimize(outcome);
        ++count;
    }
    report(state, count, Clock::now() - start, bench::allocations_so_far() - allocated);
    state.counters["accepted"] =
        std::holds_alternative<EmotionEstimate>(*runtime.process_emotion_window(kDevice, windows[0]));
}
BENCHMARK(BM_EmotionWindow)->Unit(benchmark::kMicrosecond);

// The two parts on their own: the features, and the two forests over fixed features.
void BM_EmotionFeatures(benchmark::State& state) {
    EmotionFeatureExtractor extractor;
    const auto window = eeg_window(3);
    std::int64_t count = 0;
    const auto allocated = bench::allocations_so_far();
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(extractor.extract(window));
        ++count;
    }
    report(state, count, Clock::now() - start, bench::allocations_so_far() - allocated);
}
BENCHMARK(BM_EmotionFeatures)->Unit(benchmark::kMicrosecond);

void BM_EmotionForests(benchmark::State& state) {
    EmotionFeatureExtractor extractor;
    const auto typical = extractor.extract(eeg_window(0));
    std::mt19937 rng(42);
    const auto valence = random_forest(rng, typical);
    const auto arousal = random_forest(rng, typical);
    std::array<float, kEmotionFeatureCount> inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = static_cast<float>(extractor.extract(eeg_window(5))[i]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(predict_forest(valence, inputs));
        benchmark::DoNotOptimize(predict_forest(arousal, inputs));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmotionForests)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo_sdk::algo
