#include "algo/interpreter/graph.hpp"

#include <fmt/format.h>

#include <array>

namespace tolvo_sdk::algo::interpreter {

std::string element_type_name(std::int8_t code) {
    static constexpr std::array<std::string_view, 10> kNames = {"f32", "f16",  "i32", "u8",  "i64",
                                                                "str", "bool", "i16", "c64", "i8"};
    if (code >= 0 && static_cast<std::size_t>(code) < kNames.size()) return std::string(kNames[code]);
    return fmt::format("type {}", code);
}

std::string describe_tensor(const TensorDesc& tensor) {
    return element_type_name(tensor.type) + " " + format_shape(tensor.shape);
}

std::string_view op_name(OpKind kind) {
    switch (kind) {
        case OpKind::DepthwiseConv2D:
            return "DEPTHWISE_CONV_2D";
        case OpKind::Add:
            return "ADD";
        case OpKind::Mul:
            return "MUL";
        case OpKind::Div:
            return "DIV";
        case OpKind::Mean:
            return "MEAN";
        case OpKind::Sum:
            return "SUM";
        case OpKind::Reshape:
            return "RESHAPE";
        case OpKind::FullyConnected:
            return "FULLY_CONNECTED";
    }
    return "?";
}

}  // namespace tolvo_sdk::algo::interpreter
