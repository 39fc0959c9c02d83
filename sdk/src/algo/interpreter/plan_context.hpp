#pragma once
// What the operator builders see while a plan is laid out: which tensors exist yet, their
// shapes and places in working memory, and the model's constants.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo/interpreter/graph.hpp"
#include "algo/interpreter/plan.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo::interpreter {

struct FloatConstant {
    Shape shape;
    std::vector<float> values;
};

class PlanContext {
public:
    explicit PlanContext(const Graph& graph);

    const TensorDesc& desc(std::int32_t tensor) const {
        return graph_.tensors[static_cast<std::size_t>(tensor)];
    }
    bool is_constant(std::int32_t tensor) const { return desc(tensor).data.has_value(); }
    std::string label(std::int32_t tensor) const;  // "tensor 3 ('name')"

    // A tensor read as float values: a model input, an earlier operator's output, or a float
    // constant, which is copied into working memory the first time it is read.
    core::Result<TensorView, std::string> value(std::int32_t tensor);
    // A float constant's values (weights, biases), copied out of the model.
    core::Result<FloatConstant, std::string> float_constant(std::int32_t tensor) const;
    // A 32-bit integer constant (axes, shapes).
    core::Result<std::vector<std::int32_t>, std::string> int_constant(std::int32_t tensor) const;

    // Working memory for an operator's own use, zero until the operator writes it.
    core::Result<Slot, std::string> reserve(std::int64_t count);

    // Gives a model input its shape and memory.
    core::Result<TensorView, std::string> define_input(std::int32_t tensor, const Shape& shape);
    // Gives an operator's output the shape computed from the operator's inputs, after checking
    // it against the shape the model declares, and reserves its memory.
    core::Result<TensorView, std::string> define_output(std::int32_t tensor, const Shape& shape);
    // Defines an output that shares `source`'s memory under another shape of as many elements.
    core::Status<std::string> define_alias(std::int32_t tensor, const TensorView& source, const Shape& shape);

    std::optional<TensorView> defined(std::int32_t tensor) const {
        return views_[static_cast<std::size_t>(tensor)];
    }
    std::vector<float> take_memory() { return std::move(memory_); }

private:
    core::Status<std::string> check_writable(std::int32_t tensor, const Shape& shape) const;
    core::Status<std::string> check_declared(std::int32_t tensor, const Shape& shape) const;
    core::Result<TensorView, std::string> allocate(std::int32_t tensor, const Shape& shape);

    const Graph& graph_;
    std::vector<std::optional<TensorView>> views_;
    std::vector<float> memory_;
};

}  // namespace tolvo_sdk::algo::interpreter
