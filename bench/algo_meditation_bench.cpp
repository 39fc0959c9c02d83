// The meditation model's preprocessing for one inference (three channels of 1280 samples
// out of a device's rings, filtered, interleaved) in each filter mode. An inference runs
// once a second per device, so the "inferences" rate is how many devices one core could
// preprocess for; Disabled (ring copy and interleave only) is the floor of the other two.
// Then one whole inference as the engine runs it (preprocessing in the default mode, the
// model, smoothing) on each back end, against a target of 70 us.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <utility>

#include "algo/meditation/meditation.hpp"
#include "algo/meditation/preprocess.hpp"
#include "algo/interpreter/tflite/predictor.hpp"

namespace tolvo_sdk::algo {
namespace {

std::unique_ptr<MeditationRings> noisy_rings() {
    auto rings = std::make_unique<MeditationRings>();
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    for (auto& ring : *rings)
        for (auto& sample : ring) sample = noise(rng);
    return rings;
}

void BM_MeditationPreprocess(benchmark::State& state) {
    const auto mode = static_cast<MeditationFilterMode>(state.range(0));
    const auto rings = noisy_rings();
    MeditationPreprocessor preprocessor;
    std::size_t write_index = 0;
    for (auto _ : state) {
        auto input = preprocessor.prepare(*rings, write_index, mode);
        benchmark::DoNotOptimize(input->data());
        write_index = (write_index + 256) % kMeditationSamples;
    }
    state.SetLabel(std::string(meditation_filter_mode_name(mode)));
    state.counters["inferences"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeditationPreprocess)->DenseRange(0, 2);

constexpr double kTargetInferenceUs = 70.0;

// 0: the built-in engine; 1: TensorFlow Lite's C library, when it loads here.
void BM_MeditationInference(benchmark::State& state) {
    const bool native = state.range(0) == 1;
    auto predictor = native ? tflite::create_native_predictor(embedded_meditation_model())
                            : create_built_in_predictor(embedded_meditation_model());
    if (!predictor) {
        state.SkipWithError(predictor.error().c_str());
        return;
    }
    MeditationEstimator estimator(std::move(predictor).value());
    const auto rings = noisy_rings();
    std::size_t write_index = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto scores = estimator.infer("bench", *rings, write_index);
        benchmark::DoNotOptimize(scores);
        write_index = (write_index + 256) % kMeditationSamples;
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - started;
    const double per_inference = elapsed.count() / static_cast<double>(state.iterations());
    state.SetLabel(native ? "tflite" : "built-in");
    state.counters["us_per_inference"] = per_inference;
    state.counters["vs_target"] = per_inference / kTargetInferenceUs;
}
BENCHMARK(BM_MeditationInference)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo_sdk::algo
