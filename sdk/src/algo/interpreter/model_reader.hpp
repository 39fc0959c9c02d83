#pragma once
// Reads a TFLite flatbuffer into a Graph. The buffer is verified before anything in it is
// read, so a corrupt or hostile file is refused with a text, never followed.

#include <cstdint>
#include <span>
#include <string>

#include "algo/interpreter/graph.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo::interpreter {

// Constant tensors of the result point into `model`, which must outlive the graph.
// `model` must start on a 16-byte boundary (the alignment the format gives its buffers).
core::Result<Graph, std::string> read_model(std::span<const std::uint8_t> model);

}  // namespace tolvo_sdk::algo::interpreter
