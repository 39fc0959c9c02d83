#pragma once
// A runnable plan: the model's steps over one block of working memory laid out once.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "algo/interpreter/kernels.hpp"
#include "algo/interpreter/shape.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo::interpreter {

struct TensorView {
    Slot slot = 0;
    Shape shape;
    std::int64_t count = 0;
};

class ExecutionPlan {
public:
    ExecutionPlan(std::vector<float> memory, std::vector<Step> steps, TensorView input,
               std::vector<TensorView> outputs);

    const TensorView& input() const { return input_; }
    const std::vector<TensorView>& outputs() const { return outputs_; }
    std::size_t working_floats() const { return memory_.size(); }

    // Copies `input` (the input tensor's values in row-major order) into place and runs every
    // step. The spans returned, one per model output, stay valid until the next run.
    core::Result<std::vector<std::span<const float>>, std::string> run(std::span<const float> input);

    // The same, returning the first output only, without building a list.
    core::Result<std::span<const float>, std::string> run_first(std::span<const float> input);

private:
    core::Status<std::string> compute(std::span<const float> input);
    std::span<const float> view(const TensorView& tensor) const;

    std::vector<float> memory_;
    std::vector<Step> steps_;
    TensorView input_;
    std::vector<TensorView> outputs_;
};

}  // namespace tolvo_sdk::algo::interpreter
