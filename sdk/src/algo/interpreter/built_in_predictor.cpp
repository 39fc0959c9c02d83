// The built-in inference engine as a meditation back end.

#include "algo/interpreter/predictor.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "algo/interpreter/model_reader.hpp"
#include "algo/interpreter/planner.hpp"
#include "core/log.hpp"

namespace tolvo_sdk::algo {

namespace {

constinit core::Logger log{"tolvo_sdk::algo::predictor"};

class BuiltInPredictor final : public Predictor {
public:
    explicit BuiltInPredictor(std::unique_ptr<interpreter::ExecutionPlan> plan) : plan_(std::move(plan)) {}

    core::Result<std::span<const float>, std::string> run(std::span<const float> input) override {
        return plan_->run_first(input);
    }

private:
    std::unique_ptr<interpreter::ExecutionPlan> plan_;
};

// The flatbuffer reader reads scalars in place, so it wants the buffer on the boundary the
// format aligns to; a caller's bytes that are not get copied to a block that is.
class AlignedBytes {
public:
    explicit AlignedBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
        if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(Block) == 0) return;
        copy_.resize((bytes.size() + sizeof(Block) - 1) / sizeof(Block));
        std::memcpy(copy_.data(), bytes.data(), bytes.size());
        bytes_ = {reinterpret_cast<const std::uint8_t*>(copy_.data()), bytes.size()};
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    struct alignas(16) Block {
        std::uint8_t bytes[16];
    };
    std::span<const std::uint8_t> bytes_;
    std::vector<Block> copy_;
};

}  // namespace

PredictorResult create_built_in_predictor(std::span<const std::uint8_t> model) {
    const AlignedBytes aligned(model);
    auto graph = interpreter::read_model(aligned.bytes());
    if (!graph) return core::Err{std::move(graph).error()};

    for (std::size_t i = 0; i < graph->inputs.size(); ++i)
        log.info("  model input[{}]: {}", i,
                 interpreter::describe_tensor(graph->tensors[static_cast<std::size_t>(graph->inputs[i])]));
    for (std::size_t i = 0; i < graph->outputs.size(); ++i)
        log.info("  model output[{}]: {}", i,
                 interpreter::describe_tensor(graph->tensors[static_cast<std::size_t>(graph->outputs[i])]));

    auto shape = interpreter::resolve_input_shape(*graph);
    if (!shape) return core::Err{std::move(shape).error()};
    log.info("  resolved input shape: {}", interpreter::format_shape(*shape));

    auto plan = interpreter::build_plan(*graph, *shape);
    if (!plan) return core::Err{std::move(plan).error()};
    return std::unique_ptr<Predictor>(std::make_unique<BuiltInPredictor>(std::move(plan).value()));
}

}  // namespace tolvo_sdk::algo
