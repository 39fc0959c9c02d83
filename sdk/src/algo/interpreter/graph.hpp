#pragma once
// A TFLite model as the engine sees it once read: tensors, operators with their options,
// and the graph's inputs and outputs. Plain data, free of the flatbuffer reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "algo/interpreter/shape.hpp"

namespace tolvo_sdk::algo::interpreter {

// Element type codes as the format numbers them.
enum class ElementType : std::int8_t { Float32 = 0, Int32 = 2 };

// "f32", "i32", ...; "type {code}" for a code the format does not define.
std::string element_type_name(std::int8_t code);

struct TensorDesc {
    std::string name;
    std::int8_t type = 0;
    Shape shape;
    // The bytes of a constant tensor, inside the model buffer; absent for computed tensors.
    std::optional<std::span<const std::uint8_t>> data;
};

// "f32 [1, 1, 1280, 3]"
std::string describe_tensor(const TensorDesc& tensor);

enum class Activation : std::uint8_t { None, Relu, ReluN1To1, Relu6 };
enum class Padding : std::uint8_t { Same, Valid };
enum class OpKind : std::uint8_t { DepthwiseConv2D, Add, Mul, Div, Mean, Sum, Reshape, FullyConnected };

std::string_view op_name(OpKind kind);

struct DepthwiseParams {
    Padding padding = Padding::Same;
    std::int32_t stride_w = 1, stride_h = 1;
    std::int32_t depth_multiplier = 0;
    std::int32_t dilation_w = 1, dilation_h = 1;
    Activation activation = Activation::None;
};
struct ElementwiseParams {
    Activation activation = Activation::None;
};
struct ReduceParams {
    bool keep_dims = false;
};
struct ReshapeParams {
    std::optional<Shape> new_shape;
};
struct FullyConnectedParams {
    Activation activation = Activation::None;
    bool keep_num_dims = false;
};
using OpParams =
    std::variant<DepthwiseParams, ElementwiseParams, ReduceParams, ReshapeParams, FullyConnectedParams>;

// Tensor index -1 marks an optional input that is left out.
inline constexpr std::int32_t kNoTensor = -1;

struct OpDesc {
    OpKind kind;
    std::vector<std::int32_t> inputs;
    std::vector<std::int32_t> outputs;
    OpParams params;
};

struct Graph {
    std::vector<TensorDesc> tensors;
    std::vector<OpDesc> ops;
    std::vector<std::int32_t> inputs;
    std::vector<std::int32_t> outputs;
};

}  // namespace tolvo_sdk::algo::interpreter
