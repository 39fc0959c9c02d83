// One forward pass of the embedded meditation model on the built-in inference engine, as the
// estimator runs it once a second per headset; and the one-time cost of building its plan.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/interpreter/kernels.hpp"
#include "algo/interpreter/predictor.hpp"

namespace tolvo_sdk::algo {
namespace {

// Five seconds of three channels at 256 Hz: a mix of theta, alpha and beta with some noise.
std::vector<float> five_seconds_of_eeg() {
    std::vector<float> values(1280 * 3);
    std::uint32_t noise = 12345;
    for (std::size_t t = 0; t < 1280; ++t) {
        const double seconds = static_cast<double>(t) / 256.0;
        for (std::size_t c = 0; c < 3; ++c) {
            noise = noise * 1664525u + 1013904223u;
            values[t * 3 + c] =
                static_cast<float>(20.0 * std::sin(2 * M_PI * (6.0 + 5.0 * c) * seconds) +
                                   8.0 * std::sin(2 * M_PI * 21.0 * seconds) +
                                   (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 10.0);
        }
    }
    return values;
}

void BM_InterpreterInference(benchmark::State& state) {
    auto predictor = create_built_in_predictor(embedded_meditation_model());
    if (!predictor) {
        state.SkipWithError(predictor.error().c_str());
        return;
    }
    const auto input = five_seconds_of_eeg();
    for (auto _ : state) {
        auto outputs = (*predictor)->run(input);
        benchmark::DoNotOptimize(outputs);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpreterInference)->Unit(benchmark::kMicrosecond);

// The model's convolution, 15 rows of 1280 outputs over 65 taps, in each build of the row kernel
// this processor runs (the first is the one the engine uses).
void BM_ConvolutionRows(benchmark::State& state) {
    const auto builds = interpreter::convolve_row_builds();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= builds.size()) {
        state.SkipWithError("no such build here");
        return;
    }
    constexpr std::int64_t kWidth = 1280, kTaps = 65, kRows = 15;
    const auto input = five_seconds_of_eeg();
    std::vector<float> row(input.begin(), input.begin() + kWidth + kTaps);
    std::vector<float> weights(kTaps, 0.01f);
    std::vector<std::int64_t> offsets(kTaps);
    for (std::int64_t t = 0; t < kTaps; ++t) offsets[static_cast<std::size_t>(t)] = t;
    std::vector<float> out(kWidth);
    for (auto _ : state)
        for (std::int64_t r = 0; r < kRows; ++r) {
            builds[index].run(row.data(), offsets.data(), weights.data(), kTaps, 0.0f, out.data(), kWidth);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetLabel(std::string(builds[index].name));
}
BENCHMARK(BM_ConvolutionRows)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_InterpreterPlanBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto predictor = create_built_in_predictor(embedded_meditation_model());
        benchmark::DoNotOptimize(predictor);
    }
}
BENCHMARK(BM_InterpreterPlanBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo_sdk::algo
