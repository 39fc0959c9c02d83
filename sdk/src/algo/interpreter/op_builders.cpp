/*
 * Turns each operator description into a kernel step at planning time, working through a
 * PlanContext that resolves input tensors, supplies constants, reserves scratch memory and defines
 * outputs. build_step dispatches on the operator kind. Each builder checks arity and shapes,
 * derives the output dimensions, rearranges constant weights into the layout the kernels loop
 * over, and returns the step. Reshape returns no step at all: its output is registered with
 * define_alias. Failures come back as text through two local macros that return early.
 */
#include "algo/interpreter/op_builders.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvo_sdk::algo::interpreter {

namespace {

using Error = core::Err<std::string>;
using StepResult = core::Result<std::optional<Step>, std::string>;

// Early return of a failed result's text; the first form keeps the value under `name`.
#define TOLVO_TRY_ASSIGN(name, expression)                              \
    auto name##_result = (expression);                                  \
    if (!name##_result) return Error{std::move(name##_result).error()}; \
    auto name = std::move(name##_result).value()
// The status form: it only passes the error on. The do/while(false) wrapper lets it stand as a
// single statement, for example inside an unbraced if.
#define TOLVO_TRY(expression)                                                                \
    do {                                                                                     \
        if (auto status_ = (expression); !status_) return Error{std::move(status_).error()}; \
    } while (false)

// Requires an input count within [min, max] and exactly one output. The builders then index
// op.inputs up to min-1 and op.outputs[0] without further checks, so this must run first.
core::Status<std::string> expect_arity(const OpDesc& op, std::size_t min_inputs, std::size_t max_inputs) {
    if (op.inputs.size() < min_inputs || op.inputs.size() > max_inputs)
        return Error{
            min_inputs == max_inputs
                ? fmt::format("takes {} inputs, has {}", min_inputs, op.inputs.size())
                : fmt::format("takes {} to {} inputs, has {}", min_inputs, max_inputs, op.inputs.size())};
    if (op.outputs.size() != 1) return Error{fmt::format("has {} outputs, expected 1", op.outputs.size())};
    return core::Unit{};
}

// An optional bias of `count` values: zeros when it is left out.
core::Result<std::vector<float>, std::string> bias_values(const PlanContext& context, const OpDesc& op,
                                                          std::size_t index, std::int64_t count) {
    // An index past the end of the input list and an explicit kNoTensor both mean no bias. For
    // example, a two-input FULLY_CONNECTED gets out_features zeros.
    if (op.inputs.size() <= index || op.inputs[index] == kNoTensor)
        return std::vector<float>(static_cast<std::size_t>(count), 0.0f);
    TOLVO_TRY_ASSIGN(bias, context.float_constant(op.inputs[index]));
    // The shape must be exactly [count]; a bias shaped [1, count] is refused, not flattened.
    if (bias.shape != Shape{count})
        return Error{fmt::format("bias has shape {}, expected [{}]", format_shape(bias.shape), count)};
    return std::move(bias.values);
}

// Geometry of one spatial axis: the output length, the input length after padding, and the padding
// placed before the first input element, with the rest going after.
struct ConvAxis {
    std::int64_t out = 0, padded = 0, pad_before = 0;
};

// effective is the dilated kernel span; e.g. kernel 3 with dilation 2 spans 5. A padded length is
// always returned, even for VALID, so the kernel can use one layout for both modes.
core::Result<ConvAxis, std::string> conv_axis(std::int64_t in, std::int64_t kernel, std::int64_t stride,
                                              std::int64_t dilation, Padding padding) {
    const std::int64_t effective = (kernel - 1) * dilation + 1;
    ConvAxis axis;
    if (padding == Padding::Valid) {
        if (in < effective)
            return Error{fmt::format("a kernel spanning {} does not fit an input of {}", effective, in)};
        // Example: in 10, span 5, stride 2 gives (10-5)/2+1 = 3 outputs with no padding.
        axis.out = (in - effective) / stride + 1;
        axis.padded = in;
        return axis;
    }
    // SAME yields ceil(in/stride) outputs. With in 10, stride 2 and span 5: out 5, pad_total
    // (5-1)*2+5-10 = 3, so padded is 13, with 1 before and 2 after.
    axis.out = (in + stride - 1) / stride;
    // Clamped at zero because the last window can end before the input does. Example: in 10,
    // kernel 1, stride 4 gives out 3 and 2*4+1-10 = -1, so no padding is added.
    const std::int64_t pad_total = std::max<std::int64_t>((axis.out - 1) * stride + effective - in, 0);
    axis.padded = in + pad_total;
    // An odd total puts the extra element after, which is TensorFlow's SAME convention.
    axis.pad_before = pad_total / 2;
    return axis;
}

// Takes an NHWC activation, a float constant filter [1, kh, kw, out_channels] and an optional
// bias. It reserves two scratch regions in working memory, precomputes the tap offsets and
// transposes the weights, so running the step only reads these fields.
StepResult build_depthwise(PlanContext& context, const OpDesc& op) {
    TOLVO_TRY(expect_arity(op, 2, 3));
    const auto& params = std::get<DepthwiseParams>(op.params);
    TOLVO_TRY_ASSIGN(input, context.value(op.inputs[0]));
    if (input.shape.size() != 4)
        return Error{
            fmt::format("input has shape {}, expected 4 dimensions (NHWC)", format_shape(input.shape))};
    TOLVO_TRY_ASSIGN(filter, context.float_constant(op.inputs[1]));
    // Only a leading filter dimension of 1 is accepted; the last dimension gives the output
    // channel count.
    if (filter.shape.size() != 4 || filter.shape[0] != 1)
        return Error{fmt::format("filter has shape {}, expected [1, height, width, channels]",
                                 format_shape(filter.shape))};

    DepthwiseConvStep step;
    step.batch = input.shape[0];
    step.in_h = input.shape[1];
    step.in_w = input.shape[2];
    step.channels = input.shape[3];
    const std::int64_t kernel_h = filter.shape[1], kernel_w = filter.shape[2], out_channels = filter.shape[3];
    // Example: 8 input channels with a 16-channel filter give a multiplier of 2, while a
    // 12-channel filter fails here.
    if (out_channels % step.channels != 0)
        return Error{fmt::format("filter has {} channels, not a multiple of the input's {}", out_channels,
                                 step.channels)};
    step.multiplier = out_channels / step.channels;
    // A depth_multiplier of 0 in the options counts as unspecified; any other value must equal the
    // multiplier derived from the shapes.
    if (params.depth_multiplier != 0 && params.depth_multiplier != step.multiplier)
        return Error{fmt::format("depth multiplier {} disagrees with {} input and {} filter channels",
                                 params.depth_multiplier, step.channels, out_channels)};
    TOLVO_TRY_ASSIGN(bias, bias_values(context, op, 2, out_channels));

    TOLVO_TRY_ASSIGN(rows,
                     conv_axis(step.in_h, kernel_h, params.stride_h, params.dilation_h, params.padding));
    TOLVO_TRY_ASSIGN(cols,
                     conv_axis(step.in_w, kernel_w, params.stride_w, params.dilation_w, params.padding));
    step.out_h = rows.out;
    step.out_w = cols.out;
    step.padded_h = rows.padded;
    step.padded_w = cols.padded;
    step.pad_top = rows.pad_before;
    step.pad_left = cols.pad_before;
    step.stride_h = params.stride_h;
    step.stride_w = params.stride_w;
    step.activation = params.activation;

    // Both scratch sizes leave out the batch dimension, so they hold the planes of one batch
    // element. element_count returns nothing when the product is over the engine's limits, so the
    // reservation is refused instead of overflowing.
    const auto padded_count = element_count({step.channels, step.padded_h, step.padded_w});
    if (!padded_count)
        return Error{fmt::format("padded input of {} x {} is above the engine's limits", step.padded_h,
                                 step.padded_w)};
    TOLVO_TRY_ASSIGN(padded, context.reserve(*padded_count));
    const auto planes_count = element_count({out_channels, step.out_h, step.out_w});
    if (!planes_count)
        return Error{fmt::format("output of {} x {} x {} is above the engine's limits", step.out_h,
                                 step.out_w, out_channels)};
    TOLVO_TRY_ASSIGN(planes, context.reserve(*planes_count));
    step.padded = padded;
    step.planes = planes;

    // Each tap's offset is its dilated position flattened into one padded plane. Example: with
    // padded_w 12, dilation 1 and a 3x3 kernel, the offsets are 0, 1, 2, 12, 13, 14, 24, 25, 26.
    const std::int64_t taps = kernel_h * kernel_w;
    for (std::int64_t ky = 0; ky < kernel_h; ++ky)
        for (std::int64_t kx = 0; kx < kernel_w; ++kx)
            step.tap_offsets.push_back(ky * params.dilation_h * step.padded_w + kx * params.dilation_w);
    // The filter stores values as [tap][output channel], following its [1, kh, kw, oc] order. They
    // are transposed to [output channel][tap], so each channel's taps are contiguous for the row
    // kernel.
    step.weights.resize(static_cast<std::size_t>(out_channels * taps));
    for (std::int64_t t = 0; t < taps; ++t)
        for (std::int64_t oc = 0; oc < out_channels; ++oc)
            step.weights[static_cast<std::size_t>(oc * taps + t)] =
                filter.values[static_cast<std::size_t>(t * out_channels + oc)];
    step.bias = std::move(bias);

    TOLVO_TRY_ASSIGN(
        output, context.define_output(op.outputs[0], {step.batch, step.out_h, step.out_w, out_channels}));
    step.input = input.slot;
    step.output = output.slot;
    return std::optional<Step>{std::move(step)};
}

// Drops dimensions of size 1 and joins neighbours that every operand walks through as one
// run (contiguous, or repeated throughout), so the loops run over as few dimensions as they can.
struct MergedDims {
    Shape shape;
    std::vector<std::vector<std::int64_t>> strides;  // per operand
};

// A dimension joins the previous merged one when, for every operand, the previous stride equals
// this dimension's stride times its size. Example: shape [2,3,4] with strides [12,4,1] and [0,0,1]
// first joins 2 and 3 into 6, giving strides 4 and 0. Then 4 cannot join, because 0 is not 1*4.
// The result is [6,4] with strides [4,1] and [0,1].
MergedDims merge_dims(const Shape& shape, const std::vector<std::vector<std::int64_t>>& strides) {
    MergedDims merged{{}, std::vector<std::vector<std::int64_t>>(strides.size())};
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // A size-1 dimension is skipped whatever its strides, because its index is always 0.
        if (shape[d] == 1) continue;
        bool joins = !merged.shape.empty();
        for (std::size_t k = 0; joins && k < strides.size(); ++k)
            joins = merged.strides[k].back() == strides[k][d] * shape[d];
        if (joins) {
            merged.shape.back() *= shape[d];
            for (std::size_t k = 0; k < strides.size(); ++k) merged.strides[k].back() = strides[k][d];
        } else {
            merged.shape.push_back(shape[d]);
            for (std::size_t k = 0; k < strides.size(); ++k) merged.strides[k].push_back(strides[k][d]);
        }
    }
    // An empty or all-ones shape collapses to a single element with stride 0 for every operand, so
    // the loops still run exactly once.
    if (merged.shape.empty()) {
        merged.shape.push_back(1);
        for (auto& s : merged.strides) s.push_back(0);
    }
    return merged;
}

// Either operand may be a constant or a computed value. Both stride lists are aligned to the
// broadcast output's rank and then merged together, so the kernel walks a, b and the output over
// the same few dimensions.
StepResult build_elementwise(PlanContext& context, const OpDesc& op) {
    TOLVO_TRY(expect_arity(op, 2, 2));
    TOLVO_TRY_ASSIGN(a, context.value(op.inputs[0]));
    TOLVO_TRY_ASSIGN(b, context.value(op.inputs[1]));
    const auto shape = broadcast_shapes(a.shape, b.shape);
    if (!shape)
        return Error{
            fmt::format("shapes {} and {} do not broadcast", format_shape(a.shape), format_shape(b.shape))};
    // The rank limit applies to the broadcast shape, before merging reduces it.
    if (shape->size() > kMaxRank)
        return Error{
            fmt::format("{} dimensions are above the engine's limit of {}", shape->size(), kMaxRank)};
    TOLVO_TRY_ASSIGN(output, context.define_output(op.outputs[0], *shape));

    auto merged = merge_dims(
        *shape, {broadcast_strides(a.shape, shape->size()), broadcast_strides(b.shape, shape->size())});
    ElementwiseStep step;
    // Only Add, Mul and Div reach this builder through build_step, so any kind other than Add or
    // Mul becomes Div.
    step.op = op.kind == OpKind::Add ? BinaryOp::Add : op.kind == OpKind::Mul ? BinaryOp::Mul : BinaryOp::Div;
    step.a = a.slot;
    step.b = b.slot;
    step.output = output.slot;
    step.shape = std::move(merged.shape);
    step.a_strides = std::move(merged.strides[0]);
    step.b_strides = std::move(merged.strides[1]);
    step.activation = std::get<ElementwiseParams>(op.params).activation;
    return std::optional<Step>{std::move(step)};
}

StepResult build_reduce(PlanContext& context, const OpDesc& op) {
    TOLVO_TRY(expect_arity(op, 2, 2));
    TOLVO_TRY_ASSIGN(input, context.value(op.inputs[0]));
    TOLVO_TRY_ASSIGN(axes, context.int_constant(op.inputs[1]));
    if (context.desc(op.inputs[1]).shape.size() > 1)
        return Error{fmt::format("axes have shape {}, expected a list",
                                 format_shape(context.desc(op.inputs[1]).shape))};
    const auto rank = static_cast<std::int64_t>(input.shape.size());
    std::vector<bool> reduced(input.shape.size(), false);
    // Negative axes count from the end, e.g. -1 on a rank-4 input is axis 3. A repeated axis
    // simply marks the same dimension again.
    for (auto axis : axes) {
        if (axis < -rank || axis >= rank)
            return Error{fmt::format("axis {} is outside an input of {} dimensions", axis, rank)};
        reduced[static_cast<std::size_t>(axis < 0 ? axis + rank : axis)] = true;
    }
    const bool keep_dims = std::get<ReduceParams>(op.params).keep_dims;
    // Example: input [2,3,4] reduced over axis 1 gives [2,4], or [2,1,4] with keep_dims.
    Shape out_shape;
    for (std::size_t d = 0; d < input.shape.size(); ++d)
        if (!reduced[d])
            out_shape.push_back(input.shape[d]);
        else if (keep_dims)
            out_shape.push_back(1);
    TOLVO_TRY_ASSIGN(output, context.define_output(op.outputs[0], out_shape));

    // Input strides and output strides (0 where reduced), merged together.
    std::vector<std::int64_t> in_strides(input.shape.size()), out_strides(input.shape.size());
    std::int64_t in_stride = 1, out_stride = 1;
    // The strides are built from the last dimension backwards, and out_stride grows only over kept
    // dimensions. For the [2,3,4] example, in_strides is [12,4,1] and out_strides is [4,0,1], so
    // every input element lands on its output position.
    for (std::size_t d = input.shape.size(); d-- > 0;) {
        in_strides[d] = in_stride;
        in_stride *= input.shape[d];
        out_strides[d] = reduced[d] ? 0 : out_stride;
        if (!reduced[d]) out_stride *= input.shape[d];
    }
    // Only the output strides are stored, so the input strides serve only to decide which
    // dimensions merge.
    auto merged = merge_dims(input.shape, {in_strides, out_strides});
    ReduceStep step;
    step.mean = op.kind == OpKind::Mean;
    step.input = input.slot;
    step.output = output.slot;
    step.shape = std::move(merged.shape);
    step.out_strides = std::move(merged.strides[1]);
    // The number of inputs summed into each output: 24/8 = 3 in the example above. With an empty
    // axes list, the output matches the input and the count is 1.
    step.reduced_count = input.count / output.count;
    // The double accumulators are allocated here, once per output element.
    step.sums.assign(static_cast<std::size_t>(output.count), 0.0);
    return std::optional<Step>{std::move(step)};
}

// A shape tensor given as the second input takes precedence over the new_shape option. A kNoTensor
// second input falls back to the option.
core::Result<Shape, std::string> reshape_target(const PlanContext& context, const OpDesc& op) {
    if (op.inputs.size() == 2 && op.inputs[1] != kNoTensor) {
        TOLVO_TRY_ASSIGN(dims, context.int_constant(op.inputs[1]));
        if (context.desc(op.inputs[1]).shape.size() > 1)
            return Error{fmt::format("target shape tensor has shape {}, expected a list",
                                     format_shape(context.desc(op.inputs[1]).shape))};
        return Shape(dims.begin(), dims.end());
    }
    const auto& params = std::get<ReshapeParams>(op.params);
    if (params.new_shape) return *params.new_shape;
    return Error{std::string("has no target shape")};
}

StepResult build_reshape(PlanContext& context, const OpDesc& op) {
    TOLVO_TRY(expect_arity(op, 1, 2));
    TOLVO_TRY_ASSIGN(input, context.value(op.inputs[0]));
    TOLVO_TRY_ASSIGN(shape, reshape_target(context, op));
    // One dimension may be -1: whatever makes the element counts agree.
    std::int64_t known = 1;
    std::optional<std::size_t> open;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // Only the first -1 is open. A second -1 falls to the next branch and fails as negative,
        // and the running product is stopped once it passes kMaxTensorElements.
        if (shape[d] == -1 && !open) {
            open = d;
        } else if (shape[d] < 0 || (known *= shape[d]) > kMaxTensorElements) {
            return Error{fmt::format("target shape {} is not usable", format_shape(shape))};
        }
    }
    // Example: 24 elements reshaped into [-1, 6] fill in 4. If known is 0 or does not divide the
    // count, the open dimension stays -1 and is left to the count check below.
    if (open && known > 0 && input.count % known == 0) shape[*open] = input.count / known;
    const auto count = element_count(shape);
    if (!count || *count != input.count)
        return Error{
            fmt::format("cannot reshape {} into {}", format_shape(input.shape), format_shape(shape))};
    // No step is returned. The output is registered through define_alias with the input and the
    // new shape, so nothing runs for it.
    TOLVO_TRY(context.define_alias(op.outputs[0], input, shape));
    return std::optional<Step>{};
}

// Weights are a float constant [outputs, inputs], and every run of in_features input values forms
// one row of the batch. Example: input [2,5,8] with weights [16,8] gives batch 10 and output
// [10,16], or [2,5,16] with keep_num_dims.
StepResult build_fully_connected(PlanContext& context, const OpDesc& op) {
    TOLVO_TRY(expect_arity(op, 2, 3));
    const auto& params = std::get<FullyConnectedParams>(op.params);
    TOLVO_TRY_ASSIGN(input, context.value(op.inputs[0]));
    TOLVO_TRY_ASSIGN(weights, context.float_constant(op.inputs[1]));
    // An input size of 0 is refused because in_features is used as a divisor below.
    if (weights.shape.size() != 2 || weights.shape[1] == 0)
        return Error{
            fmt::format("weights have shape {}, expected [outputs, inputs]", format_shape(weights.shape))};
    FullyConnectedStep step;
    step.out_features = weights.shape[0];
    step.in_features = weights.shape[1];
    // keep_num_dims also requires the last input dimension to equal in_features, because that
    // dimension is replaced by out_features in the output shape.
    if (input.count % step.in_features != 0 ||
        (params.keep_num_dims && (input.shape.empty() || input.shape.back() != step.in_features)))
        return Error{fmt::format("input {} does not fit weights {}", format_shape(input.shape),
                                 format_shape(weights.shape))};
    step.batch = input.count / step.in_features;
    TOLVO_TRY_ASSIGN(bias, bias_values(context, op, 2, step.out_features));

    Shape out_shape{step.batch, step.out_features};
    if (params.keep_num_dims) {
        out_shape = input.shape;
        out_shape.back() = step.out_features;
    }
    TOLVO_TRY_ASSIGN(output, context.define_output(op.outputs[0], out_shape));
    // The weights are transposed to [input][output], so the kernel adds one contiguous
    // output-length row per input feature.
    step.weights.resize(weights.values.size());
    for (std::int64_t o = 0; o < step.out_features; ++o)
        for (std::int64_t i = 0; i < step.in_features; ++i)
            step.weights[static_cast<std::size_t>(i * step.out_features + o)] =
                weights.values[static_cast<std::size_t>(o * step.in_features + i)];
    step.bias = std::move(bias);
    step.input = input.slot;
    step.output = output.slot;
    step.activation = params.activation;
    return std::optional<Step>{std::move(step)};
}

#undef TOLVO_TRY_ASSIGN
#undef TOLVO_TRY

}  // namespace

// Returns an empty optional for an operator that needs no step (reshape) and a step for the
// others. Error texts come back as the builders wrote them, with no operator name or index added
// here.
core::Result<std::optional<Step>, std::string> build_step(PlanContext& context, const OpDesc& op) {
    switch (op.kind) {
        case OpKind::DepthwiseConv2D:
            return build_depthwise(context, op);
        case OpKind::Add:
        case OpKind::Mul:
        case OpKind::Div:
            return build_elementwise(context, op);
        case OpKind::Mean:
        case OpKind::Sum:
            return build_reduce(context, op);
        case OpKind::Reshape:
            return build_reshape(context, op);
        case OpKind::FullyConnected:
            return build_fully_connected(context, op);
    }
    // Reached only for an OpKind value outside the enumerators handled above.
    return Error{std::string("unknown operator kind")};
}

}  // namespace tolvo_sdk::algo::interpreter
