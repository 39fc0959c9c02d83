#pragma once
// The TensorFlow Lite C library as a meditation back end, loaded at run time.

#include <cstdint>
#include <span>

#include "algo/interpreter/predictor.hpp"

namespace tolvo_sdk::algo::tflite {

// Loads the library (beside the module first, then the loader's search path), builds an
// interpreter with one thread and allocates its tensors. The error is the failure text
// (for example "TfLiteModelCreate failed").
PredictorResult create_native_predictor(std::span<const std::uint8_t> model);

}  // namespace tolvo_sdk::algo::tflite
