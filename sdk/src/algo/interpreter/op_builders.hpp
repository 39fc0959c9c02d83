#pragma once
// One builder per operator kind: checks the operator's inputs, options and shapes, defines
// its outputs and lays out its step.

#include <optional>
#include <string>

#include "algo/interpreter/graph.hpp"
#include "algo/interpreter/kernels.hpp"
#include "algo/interpreter/plan_context.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo::interpreter {

// The step that computes `op`, or none when the operator only renames memory (RESHAPE).
core::Result<std::optional<Step>, std::string> build_step(PlanContext& context, const OpDesc& op);

}  // namespace tolvo_sdk::algo::interpreter
