/*
 * Runs a laid-out plan: the input values are copied into their slot in the one working memory
 * block, every step then runs in order over that same block, and the results are read back as
 * spans into it. Nothing is allocated per run, so output spans point into memory that the next run
 * overwrites.
 */
#include "algo/interpreter/plan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvo_sdk::algo::interpreter {

ExecutionPlan::ExecutionPlan(std::vector<float> memory, std::vector<Step> steps, TensorView input,
                       std::vector<TensorView> outputs)
    : memory_(std::move(memory)),
      steps_(std::move(steps)),
      input_(std::move(input)),
      outputs_(std::move(outputs)) {}

core::Status<std::string> ExecutionPlan::compute(std::span<const float> input) {
    // Only the value count is checked, not the shape, because a plan is built for one input shape.
    if (static_cast<std::int64_t>(input.size()) != input_.count)
        return core::Err{fmt::format("input has {} values; the model's input {} takes {}", input.size(),
                                     format_shape(input_.shape), input_.count)};
    std::copy(input.begin(), input.end(), memory_.begin() + static_cast<std::ptrdiff_t>(input_.slot));
    for (auto& step : steps_) run_step(step, memory_.data());
    return core::Unit{};
}

std::span<const float> ExecutionPlan::view(const TensorView& tensor) const {
    return {memory_.data() + tensor.slot, static_cast<std::size_t>(tensor.count)};
}

core::Result<std::vector<std::span<const float>>, std::string> ExecutionPlan::run(std::span<const float> input) {
    if (auto done = compute(input); !done) return core::Err{std::move(done).error()};
    std::vector<std::span<const float>> views;
    for (const auto& output : outputs_) views.push_back(view(output));
    return views;
}

core::Result<std::span<const float>, std::string> ExecutionPlan::run_first(std::span<const float> input) {
    if (auto done = compute(input); !done) return core::Err{std::move(done).error()};
    // build_plan rejects a model with no outputs, so a plan built by it always has a first output.
    return view(outputs_.front());
}

}  // namespace tolvo_sdk::algo::interpreter
