#pragma once
// Turns a read model into a runnable plan for one input shape.

#include <memory>
#include <string>

#include "algo/interpreter/graph.hpp"
#include "algo/interpreter/plan.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo::interpreter {

// The shape the plan is built for: the first input's declared shape, each dimension that is
// not a fixed number taken as 1.
core::Result<Shape, std::string> resolve_input_shape(const Graph& graph);

// Checks every operator against what the engine supports and lays out the plan. The graph's
// constants are copied, so the model bytes need not outlive the plan.
core::Result<std::unique_ptr<ExecutionPlan>, std::string> build_plan(const Graph& graph,
                                                                  const Shape& input_shape);

}  // namespace tolvo_sdk::algo::interpreter
