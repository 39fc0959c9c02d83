/*
 * Turns a TensorFlow Lite flatbuffer into a Graph of tensor and operator descriptions. read_model
 * checks the length, size limit, file identifier and full verification before it reads any field,
 * then accepts only schema version 3 with exactly one subgraph. Each tensor goes through
 * read_tensor, which attaches a span over its constant bytes. Each operator goes through
 * read_operator, which maps its operator code through kSupportedOps and decodes its builtin
 * options into typed parameters. Failures come back as text, and the last pass, check_indices,
 * rejects tensor references that fall outside the tensor list.
 */
#include "algo/interpreter/model_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tflite_schema_generated.h"

namespace tolvo_sdk::algo::interpreter {

namespace {

using Error = core::Err<std::string>;

// read_model accepts only this exact root version; any other version, older or newer, is refused
// rather than read.
constexpr std::uint32_t kSchemaVersion = 3;
// flatbuffers offsets are 32-bit; the verifier refuses larger buffers anyway.
constexpr std::size_t kMaxModelBytes = std::size_t{1} << 31;

// Pairs a builtin operator code with the engine's operator kind and the one options union type
// read_operator accepts for it, besides NONE.
struct SupportedOp {
    tfl::BuiltinOperator code;
    OpKind kind;
    tfl::BuiltinOptions options;
};

// supported_op searches this table linearly, and a code that is not listed fails the whole model.
// MEAN and SUM share ReducerOptions, so they differ only in the OpKind.
constexpr SupportedOp kSupportedOps[] = {
    {tfl::BuiltinOperator::DEPTHWISE_CONV_2D, OpKind::DepthwiseConv2D,
     tfl::BuiltinOptions::DepthwiseConv2DOptions},
    {tfl::BuiltinOperator::ADD, OpKind::Add, tfl::BuiltinOptions::AddOptions},
    {tfl::BuiltinOperator::MUL, OpKind::Mul, tfl::BuiltinOptions::MulOptions},
    {tfl::BuiltinOperator::DIV, OpKind::Div, tfl::BuiltinOptions::DivOptions},
    {tfl::BuiltinOperator::MEAN, OpKind::Mean, tfl::BuiltinOptions::ReducerOptions},
    {tfl::BuiltinOperator::SUM, OpKind::Sum, tfl::BuiltinOptions::ReducerOptions},
    {tfl::BuiltinOperator::RESHAPE, OpKind::Reshape, tfl::BuiltinOptions::ReshapeOptions},
    {tfl::BuiltinOperator::FULLY_CONNECTED, OpKind::FullyConnected,
     tfl::BuiltinOptions::FullyConnectedOptions},
};

// Renders the four identifier bytes, which the flatbuffer format stores after the 4-byte root
// offset, for an error message. Printable ASCII stays as it is and any other byte is written as an
// escape, e.g. a byte 0x07 becomes \x07. read_model calls it only after checking that the model
// has at least 8 bytes.
std::string identifier_text(std::span<const std::uint8_t> model) {
    std::string text;
    for (auto byte : model.subspan(4, 4)) {
        if (byte >= 0x20 && byte < 0x7F)
            text += static_cast<char>(byte);
        else
            text += fmt::format("\\x{:02x}", byte);
    }
    return text;
}

// Copies a flatbuffer index vector into plain int32 values. An absent vector (null) reads as
// empty, the same as an empty list.
template <typename T>
std::vector<std::int32_t> indices(const flatbuffers::Vector<T>* list) {
    if (!list) return {};
    return {list->begin(), list->end()};
}

// An absent shape becomes an empty Shape, which cannot be told apart here from a scalar's [].
Shape shape_of(const flatbuffers::Vector<std::int32_t>* dims) {
    if (!dims) return {};
    return {dims->begin(), dims->end()};
}

// Maps only the fused activations listed in the switch. Every other value, including values beyond
// the schema's enum, falls through to the error below.
core::Result<Activation, std::string> activation_of(tfl::ActivationFunctionType type) {
    switch (type) {
        case tfl::ActivationFunctionType::NONE:
            return Activation::None;
        case tfl::ActivationFunctionType::RELU:
            return Activation::Relu;
        case tfl::ActivationFunctionType::RELU_N1_TO_1:
            return Activation::ReluN1To1;
        case tfl::ActivationFunctionType::RELU6:
            return Activation::Relu6;
        default:
            break;
    }
    // The generated EnumName function returns an empty string for values outside its name table,
    // so the raw number is printed instead.
    const char* name = tfl::EnumNameActivationFunctionType(type);
    return Error{fmt::format("fused activation {} is not supported",
                             *name ? std::string(name) : fmt::format("{}", static_cast<int>(type)))};
}

// Copies the depthwise options and rejects values the planner cannot use: padding other than SAME
// or VALID, and strides or dilations below 1, which conv_axis would divide by or scale the kernel
// span with. depth_multiplier is not checked here; build_depthwise treats 0 as unspecified.
core::Result<DepthwiseParams, std::string> depthwise_params(const tfl::DepthwiseConv2DOptions* options) {
    // The union's type can be set while its table is left out; the verifier allows that.
    if (!options) return Error{std::string("its DepthwiseConv2DOptions are missing")};
    const auto& o = *options;
    DepthwiseParams params;
    if (o.padding() != tfl::Padding::SAME && o.padding() != tfl::Padding::VALID)
        return Error{fmt::format("padding {} is not supported", static_cast<int>(o.padding()))};
    params.padding = o.padding() == tfl::Padding::SAME ? Padding::Same : Padding::Valid;
    params.stride_w = o.stride_w();
    params.stride_h = o.stride_h();
    params.depth_multiplier = o.depth_multiplier();
    params.dilation_w = o.dilation_w_factor();
    params.dilation_h = o.dilation_h_factor();
    if (params.stride_w < 1 || params.stride_h < 1)
        return Error{fmt::format("stride {}x{} is not positive", params.stride_h, params.stride_w)};
    if (params.dilation_w < 1 || params.dilation_h < 1)
        return Error{fmt::format("dilation {}x{} is not positive", params.dilation_h, params.dilation_w)};
    auto activation = activation_of(o.fused_activation_function());
    if (!activation) return Error{std::move(activation).error()};
    params.activation = *activation;
    return params;
}

// Missing options are allowed for the element-wise operators and mean no fused activation, whereas
// depthwise convolution requires its options.
template <typename Options>
core::Result<ElementwiseParams, std::string> elementwise_params(const Options* o) {
    if (!o) return ElementwiseParams{};
    auto activation = activation_of(o->fused_activation_function());
    if (!activation) return Error{std::move(activation).error()};
    return ElementwiseParams{*activation};
}

// A missing table gives the defaults: no activation and keep_num_dims false. Only the DEFAULT
// weight layout is accepted, because build_fully_connected reads the weights as a plain [outputs,
// inputs] matrix.
core::Result<FullyConnectedParams, std::string> fully_connected_params(const tfl::FullyConnectedOptions* o) {
    if (!o) return FullyConnectedParams{};
    if (o->weights_format() != tfl::FullyConnectedOptionsWeightsFormat::DEFAULT)
        return Error{std::string("shuffled weights are not supported")};
    auto activation = activation_of(o->fused_activation_function());
    if (!activation) return Error{std::move(activation).error()};
    return FullyConnectedParams{*activation, o->keep_num_dims()};
}

// Wraps a typed result into the variant of all operator parameters.
template <typename T>
core::Result<OpParams, std::string> as_params(core::Result<T, std::string> result) {
    if (!result) return Error{std::move(result).error()};
    return OpParams{std::move(result).value()};
}

// The kind has already passed supported_op. builtin_options_as_X returns null when the union holds
// another type or nothing, and each helper then falls back to its defaults, except depthwise,
// which fails.
core::Result<OpParams, std::string> read_params(OpKind kind, const tfl::Operator& op) {
    switch (kind) {
        case OpKind::DepthwiseConv2D:
            return as_params(depthwise_params(op.builtin_options_as_DepthwiseConv2DOptions()));
        case OpKind::Add:
            return as_params(elementwise_params(op.builtin_options_as_AddOptions()));
        case OpKind::Mul:
            return as_params(elementwise_params(op.builtin_options_as_MulOptions()));
        case OpKind::Div:
            return as_params(elementwise_params(op.builtin_options_as_DivOptions()));
        case OpKind::Mean:
        case OpKind::Sum: {
            const auto* o = op.builtin_options_as_ReducerOptions();
            // Without ReducerOptions, keep_dims is false, so reduced dimensions are dropped from
            // the output shape.
            return OpParams{ReduceParams{o && o->keep_dims()}};
        }
        case OpKind::Reshape: {
            ReshapeParams params;
            // The option is used only when present. A shape tensor given as the second input takes
            // precedence later, in reshape_target.
            if (const auto* o = op.builtin_options_as_ReshapeOptions(); o && o->new_shape())
                params.new_shape = shape_of(o->new_shape());
            return OpParams{std::move(params)};
        }
        case OpKind::FullyConnected:
            return as_params(fully_connected_params(op.builtin_options_as_FullyConnectedOptions()));
    }
    // Reached only for an OpKind value outside the enumerators handled above.
    return Error{std::string("unknown operator kind")};
}

// Custom operators are refused by their name before the builtin code is looked up.
core::Result<const SupportedOp*, std::string> supported_op(const tfl::OperatorCode& code) {
    if (code.custom_code())
        return Error{fmt::format("the custom operator '{}' is not supported", code.custom_code()->str())};
    const auto* found = std::find_if(std::begin(kSupportedOps), std::end(kSupportedOps),
                                     [&](const SupportedOp& op) { return op.code == code.builtin_code(); });
    if (found == std::end(kSupportedOps))
        return Error{
            fmt::format("builtin operator {} is not supported", static_cast<int>(code.builtin_code()))};
    // The pointer refers into the static kSupportedOps table, so it stays valid for the whole
    // program.
    return found;
}

// The opcode index is bounds-checked by hand because the verifier checks the buffer's structure,
// not the indices that refer from one table into another.
core::Result<OpDesc, std::string> read_operator(const tfl::Model& model, const tfl::Operator& op) {
    const auto* codes = model.operator_codes();
    if (!codes || op.opcode_index() >= codes->size())
        return Error{fmt::format("operator code {} does not exist (the model has {})", op.opcode_index(),
                                 codes ? codes->size() : 0)};
    auto supported = supported_op(*codes->Get(op.opcode_index()));
    if (!supported) return Error{std::move(supported).error()};
    const SupportedOp& spec = **supported;
    const auto prefix = fmt::format("{}: ", op_name(spec.kind));

    // NONE is accepted for any kind, and the parameter readers then supply defaults. Any other
    // options type must be the one listed for the kind, so, for example, an ADD that carries
    // MulOptions is refused here instead of being read as empty options.
    const auto options_type = op.builtin_options_type();
    if (options_type != tfl::BuiltinOptions::NONE && options_type != spec.options)
        return Error{prefix + fmt::format("expects {}, has options of type {}",
                                          tfl::EnumNameBuiltinOptions(spec.options),
                                          static_cast<int>(options_type))};
    auto params = read_params(spec.kind, op);
    if (!params) return Error{prefix + params.error()};
    // Input and output indices are copied unchecked; check_indices validates them once the whole
    // graph has been read.
    return OpDesc{spec.kind, indices(op.inputs()), indices(op.outputs()), std::move(params).value()};
}

// The tensor type is kept as its raw schema number. data is set only when the tensor's buffer
// holds bytes, so tensors that point at an empty buffer leave it empty.
core::Result<TensorDesc, std::string> read_tensor(const tfl::Model& model, const tfl::Tensor& tensor,
                                                  std::size_t index) {
    TensorDesc desc;
    desc.name = tensor.name() ? tensor.name()->str() : std::string();
    desc.type = static_cast<std::int8_t>(tensor.type());
    desc.shape = shape_of(tensor.shape());
    const auto* buffers = model.buffers();
    const std::size_t buffer_count = buffers ? buffers->size() : 0;
    if (tensor.buffer() >= buffer_count) {
        // Buffer 0 is the conventional empty buffer, so a model may leave the list out.
        if (tensor.buffer() == 0) return desc;
        return Error{fmt::format("tensor {} ('{}') refers to buffer {}, but the model has {}", index,
                                 desc.name, tensor.buffer(), buffer_count)};
    }
    // The span points into `model` itself and nothing is copied, which is why the model bytes must
    // outlive the graph.
    const auto* data = buffers->Get(tensor.buffer())->data();
    if (data && data->size() > 0) desc.data = std::span<const std::uint8_t>(data->data(), data->size());
    return desc;
}

// Tensor references of the graph and its operators must name existing tensors; -1 is
// allowed where an operator input may be left out, and the planner decides where.
core::Status<std::string> check_indices(const Graph& graph) {
    // The count is held as 64-bit signed so that negative int32 indices compare correctly against
    // it, without unsigned wrap-around.
    const auto count = static_cast<std::int64_t>(graph.tensors.size());
    // Example: with 5 tensors, index 4 passes and 5 fails, while -1 passes only as an operator
    // input.
    auto in_range = [&](std::int32_t index, bool optional) {
        return (index >= 0 && index < count) || (optional && index == kNoTensor);
    };
    for (auto index : graph.inputs)
        if (!in_range(index, false)) return Error{fmt::format("model input tensor {} does not exist", index)};
    for (auto index : graph.outputs)
        if (!in_range(index, false))
            return Error{fmt::format("model output tensor {} does not exist", index)};
    for (std::size_t i = 0; i < graph.ops.size(); ++i) {
        const auto& op = graph.ops[i];
        for (auto index : op.inputs)
            if (!in_range(index, true))
                return Error{fmt::format("operator {} ({}) reads tensor {}, but the model has {} tensors", i,
                                         op_name(op.kind), index, count)};
        for (auto index : op.outputs)
            if (!in_range(index, false))
                return Error{fmt::format("operator {} ({}) writes tensor {}, but the model has {} tensors", i,
                                         op_name(op.kind), index, count)};
    }
    return core::Unit{};
}

}  // namespace

// The checks run cheapest first, and no table is dereferenced until verification succeeds. For
// example, a 4-byte file fails the length check, so identifier_text never reads past the end.
core::Result<Graph, std::string> read_model(std::span<const std::uint8_t> model) {
    if (model.size() < 8)
        return Error{
            fmt::format("model of {} bytes is too short to be a TensorFlow Lite flatbuffer", model.size())};
    // The limit is exclusive: a model of exactly 2^31 bytes is already refused.
    if (model.size() >= kMaxModelBytes)
        return Error{
            fmt::format("model of {} bytes is above the 2 GiB a flatbuffer can address", model.size())};
    if (!tfl::ModelBufferHasIdentifier(model.data()))
        return Error{
            fmt::format("model is not a TensorFlow Lite flatbuffer: its identifier is \"{}\", not \"{}\"",
                        identifier_text(model), tfl::ModelIdentifier())};
    // VerifyModelBuffer walks every table and vector reachable from the root and checks that each
    // lies inside the buffer. After it succeeds, the accessors below need no bounds checks of
    // their own, but indices between tables still do.
    flatbuffers::Verifier verifier(model.data(), model.size());
    if (!tfl::VerifyModelBuffer(verifier))
        return Error{std::string("model fails flatbuffer verification: it is truncated or corrupt")};

    const auto& root = *tfl::GetModel(model.data());
    if (root.version() != kSchemaVersion)
        return Error{fmt::format("model schema version {} is not supported (expected {})", root.version(),
                                 kSchemaVersion)};
    // Models with zero subgraphs or with several are refused; only subgraph 0 is ever read.
    const auto* subgraphs = root.subgraphs();
    if (!subgraphs || subgraphs->size() != 1)
        return Error{fmt::format("model has {} subgraphs; the engine runs models of exactly one",
                                 subgraphs ? subgraphs->size() : 0)};
    const auto& subgraph = *subgraphs->Get(0);

    Graph graph;
    // A missing tensor list leaves the graph with no tensors, and check_indices then rejects any
    // input, output or operator that refers to one.
    if (const auto* tensors = subgraph.tensors()) {
        graph.tensors.reserve(tensors->size());
        // The loop index becomes the tensor's position in graph.tensors, which is the numbering
        // that operator and graph indices use.
        for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
            auto tensor = read_tensor(root, *tensors->Get(i), i);
            if (!tensor) return Error{std::move(tensor).error()};
            graph.tensors.push_back(std::move(tensor).value());
        }
    }
    if (const auto* ops = subgraph.operators()) {
        graph.ops.reserve(ops->size());
        for (flatbuffers::uoffset_t i = 0; i < ops->size(); ++i) {
            auto op = read_operator(root, *ops->Get(i));
            // The operator's position is put in front of the error, giving e.g. "operator 3:
            // <name>: fused activation ... is not supported".
            if (!op) return Error{fmt::format("operator {}: {}", i, op.error())};
            graph.ops.push_back(std::move(op).value());
        }
    }
    // Graph inputs and outputs are copied without checks, like the operator indices, so that every
    // index is validated in one pass at the end.
    graph.inputs = indices(subgraph.inputs());
    graph.outputs = indices(subgraph.outputs());
    if (auto checked = check_indices(graph); !checked) return Error{std::move(checked).error()};
    return graph;
}

}  // namespace tolvo_sdk::algo::interpreter
