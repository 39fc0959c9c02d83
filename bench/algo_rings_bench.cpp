// The sample rings of one device: a second of seven-channel EEG into the meditation and
// emotion rings (emotion windows cut as they fall due, meditation inferences counted), and
// heart-beat intervals into the stress estimator's ring.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "algo/device_algo_state.hpp"
#include "algo/stress/stress.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kChannels = 7;
constexpr std::size_t kPacketSamples = 32;
constexpr int kPacketsPerSecond = 8;

std::vector<float> eeg_packet(std::size_t first_sample) {
    std::vector<float> values;
    for (std::size_t s = 0; s < kPacketSamples; ++s)
        for (std::size_t c = 0; c < kChannels; ++c)
            values.push_back(static_cast<float>(std::sin(0.05 * double(first_sample + s) + double(c))));
    return values;
}

void BM_DeviceRingsSecondOfEeg(benchmark::State& state) {
    DeviceAlgoState device;
    const auto packet = eeg_packet(0);
    std::vector<EmotionWindow> windows;
    windows.reserve(4);
    std::int64_t inferences = 0;
    std::int64_t cut = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPacketsPerSecond; ++p) {
            device.meditation.append(packet, kChannels);
            inferences += device.meditation.take_inference_due();
            device.emotion.append(packet, kChannels, windows);
            cut += static_cast<std::int64_t>(windows.size());
            benchmark::DoNotOptimize(windows.data());
            windows.clear();
        }
    }
    state.counters["windows"] = benchmark::Counter(double(cut), benchmark::Counter::kAvgIterations);
    state.counters["inferences"] = benchmark::Counter(double(inferences), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeviceRingsSecondOfEeg);

void BM_StressIntervals(benchmark::State& state) {
    HrvStressEstimator estimator;
    // A steady rhythm with a jump now and then, so both the accept and the restart paths run.
    std::vector<std::uint32_t> report;
    for (int k = 0; k < 64; ++k)
        report.push_back(k % 23 == 22 ? 1200u : 800u + static_cast<std::uint32_t>(k % 7) * 10u);
    for (auto _ : state) benchmark::DoNotOptimize(estimator.process_rr_intervals(report, 100));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(report.size()));
}
BENCHMARK(BM_StressIntervals);

}  // namespace
}  // namespace tolvo_sdk::algo
