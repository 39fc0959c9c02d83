#pragma once
// Choosing the meditation model's back end: TensorFlow Lite's C library when it loads,
// else our own inference engine over the same bytes.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "algo/interpreter/predictor.hpp"

namespace tolvo_sdk::algo {

using PredictorFactory = std::function<PredictorResult(std::span<const std::uint8_t> model)>;

struct MeditationBackends {
    PredictorFactory native;
    PredictorFactory fallback;
    std::span<const std::uint8_t> model;
};

// The TFLite C library, the built-in engine and the embedded model.
MeditationBackends default_meditation_backends();

// Tries the native back end, then the fallback, logging each outcome under
// tolvo_sdk::algo::backend. When both fail the error is the "No backend available" text.
PredictorResult create_meditation_backend(const MeditationBackends& backends, std::string_view model_name);

}  // namespace tolvo_sdk::algo
