#pragma once
// The engine's float32 kernels. Each step holds everything it needs, laid out when the plan
// is built: positions in the plan's working memory, dimensions, and weights rearranged
// for the loops below. Running a step allocates nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "algo/interpreter/graph.hpp"

namespace tolvo_sdk::algo::interpreter {

// Position of a tensor in the plan's working memory, in floats.
using Slot = std::size_t;

// NHWC depthwise convolution. The input is copied into zero-bordered planes, one per
// input channel, so each output plane is a sum of shifted, scaled rows; the output planes
// are then interleaved into NHWC in one pass.
struct DepthwiseConvStep {
    Slot input = 0, output = 0;
    Slot padded = 0;  // `channels` planes of padded_h x padded_w, borders left at zero
    Slot planes = 0;  // one plane of out_h x out_w per output channel
    std::int64_t batch = 0, in_h = 0, in_w = 0, channels = 0, multiplier = 0;
    std::int64_t out_h = 0, out_w = 0, padded_h = 0, padded_w = 0, pad_top = 0, pad_left = 0;
    std::int64_t stride_h = 1, stride_w = 1;
    std::vector<std::int64_t> tap_offsets;  // per kernel tap, its shift within a padded plane
    std::vector<float> weights;             // [output channel][tap]
    std::vector<float> bias;                // [output channel]
    Activation activation = Activation::None;
};

enum class BinaryOp : std::uint8_t { Add, Mul, Div };

// Broadcasting element-wise operation over shapes already merged to their fewest
// dimensions; the last dimension's strides are 0 or 1.
struct ElementwiseStep {
    BinaryOp op = BinaryOp::Add;
    Slot a = 0, b = 0, output = 0;
    Shape shape;
    std::vector<std::int64_t> a_strides, b_strides;
    Activation activation = Activation::None;
};

// Sum or mean over some dimensions, merged like the element-wise shapes; sums are kept in
// 64 bits so the result does not depend on how long the reduced run is.
struct ReduceStep {
    bool mean = false;
    Slot input = 0, output = 0;
    Shape shape;                            // of the input
    std::vector<std::int64_t> out_strides;  // per input dimension, 0 where it is reduced
    std::int64_t reduced_count = 1;
    std::vector<double> sums;  // one per output element
};

struct FullyConnectedStep {
    Slot input = 0, output = 0;
    std::int64_t batch = 0, in_features = 0, out_features = 0;
    std::vector<float> weights;  // [input feature][output feature]: rows added in turn
    std::vector<float> bias;     // [output feature]
    Activation activation = Activation::None;
};

using Step = std::variant<DepthwiseConvStep, ElementwiseStep, ReduceStep, FullyConnectedStep>;

void run_step(Step& step, float* memory);

// One build of the depthwise convolution's row kernel: out[x] = bias + the sum over taps t, in
// order, of weights[t] * row[offsets[t] + x], for x below `width`.
using ConvolveRow = void (*)(const float* row, const std::int64_t* offsets, const float* weights,
                             std::int64_t taps, float bias, float* out, std::int64_t width);
struct ConvolveRowBuild {
    std::string_view name;
    ConvolveRow run;
};
// The builds this processor can run, the one the kernels use first; every one gives the same
// bits.
std::vector<ConvolveRowBuild> convolve_row_builds();

}  // namespace tolvo_sdk::algo::interpreter
