#pragma once
// The native back end over an already opened library: what `create_native_predictor` does
// after loading, kept apart so that tests can hand it a library of their choosing.

#include <cstdint>
#include <memory>
#include <span>

#include "algo/interpreter/predictor.hpp"
#include "algo/interpreter/tflite/c_library.hpp"

namespace tolvo_sdk::algo::tflite {

PredictorResult create_native_predictor(std::span<const std::uint8_t> model,
                                        std::shared_ptr<const CLibrary> library);

}  // namespace tolvo_sdk::algo::tflite
