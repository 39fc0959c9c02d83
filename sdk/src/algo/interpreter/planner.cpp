/*
 * Builds an execution plan from a graph. The single input gets its memory first, then each
 * operator is turned into a step in graph order, and the model outputs are looked up last. A model
 * with other than one input, or with no outputs, is refused before any layout is done, and each
 * error says where it arose.
 */
#include "algo/interpreter/planner.hpp"

#include <fmt/format.h>

#include "algo/interpreter/op_builders.hpp"
#include "algo/interpreter/plan_context.hpp"

namespace tolvo_sdk::algo::interpreter {

namespace {
using Error = core::Err<std::string>;
}  // namespace

core::Result<Shape, std::string> resolve_input_shape(const Graph& graph) {
    if (graph.inputs.empty()) return Error{std::string("the model has no inputs")};
    Shape shape = graph.tensors[static_cast<std::size_t>(graph.inputs.front())].shape;
    // E.g. a declared [-1, 1280, 3] becomes [1, 1280, 3].
    for (auto& dim : shape)
        if (dim < 0) dim = 1;
    return shape;
}

core::Result<std::unique_ptr<ExecutionPlan>, std::string> build_plan(const Graph& graph,
                                                                  const Shape& input_shape) {
    if (graph.inputs.size() != 1)
        return Error{
            fmt::format("the engine runs models of one input; this one has {}", graph.inputs.size())};
    if (graph.outputs.empty()) return Error{std::string("the model has no outputs")};

    PlanContext context(graph);
    auto input = context.define_input(graph.inputs.front(), input_shape);
    if (!input) return Error{"model input: " + input.error()};

    std::vector<Step> steps;
    for (std::size_t i = 0; i < graph.ops.size(); ++i) {
        const auto& op = graph.ops[i];
        auto step = build_step(context, op);
        // The operator's index and name are prefixed, so the message identifies the failing
        // operator.
        if (!step) return Error{fmt::format("operator {} ({}): {}", i, op_name(op.kind), step.error())};
        // An empty optional means the operator only aliased memory and needs no step.
        if (*step) steps.push_back(std::move(**step));
    }

    std::vector<TensorView> outputs;
    for (auto index : graph.outputs) {
        // A constant output is allowed here, and value below copies it into working memory.
        if (!context.defined(index) && !context.is_constant(index))
            return Error{fmt::format("model output {} is never computed", context.label(index))};
        auto output = context.value(index);
        if (!output) return Error{"model output: " + output.error()};
        outputs.push_back(*output);
    }
    return std::make_unique<ExecutionPlan>(context.take_memory(), std::move(steps), std::move(input).value(),
                                        std::move(outputs));
}

}  // namespace tolvo_sdk::algo::interpreter
