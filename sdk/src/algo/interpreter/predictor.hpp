#pragma once
// A meditation model back end: one forward pass of the embedded model.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"

namespace tolvo_sdk::algo {

class Predictor {
public:
    virtual ~Predictor() = default;

    // Runs the model on `input` (the values of input 0, in its element order). The span
    // returned stays valid until the next call or the predictor's destruction.
    virtual core::Result<std::span<const float>, std::string> run(std::span<const float> input) = 0;
};

using PredictorResult = core::Result<std::unique_ptr<Predictor>, std::string>;

// The TFLite flatbuffer embedded in the module.
std::span<const std::uint8_t> embedded_meditation_model();

// Our own inference engine over a TFLite flatbuffer; logs the model's inputs, outputs and
// resolved input shape under tolvo_sdk::algo::predictor. The error is the engine's text.
PredictorResult create_built_in_predictor(std::span<const std::uint8_t> model);

}  // namespace tolvo_sdk::algo
