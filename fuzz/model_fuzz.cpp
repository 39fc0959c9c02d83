// The built-in inference engine on hostile models. An input that carries the TFLite file
// identifier is taken as a model's bytes; any other as edits to the embedded meditation model
// (shapes, types, indices, operator codes, options, buffers), which reach the planner and the
// kernels far more often than random bytes get past the flatbuffer verifier. A model is either
// refused with a text or runs on an input of the size it asks for.
//
// fuzz-sources: sdk/src/core/*.cpp sdk/src/algo/interpreter/*.cpp

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "algo/interpreter/model_reader.hpp"
#include "algo/interpreter/planner.hpp"
#include "algo/interpreter/predictor.hpp"
#include "core/log.hpp"
#include "tflite_schema_generated.h"

namespace {

using namespace tolvo_sdk;
namespace tfl = algo::tfl;

class DiscardSink : public core::LogSink {
public:
    core::Level max_level(std::string_view) override { return core::Level::Debug; }
    void write(core::Level, std::string_view, std::string_view) override {}
};

void require(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename T>
T& pick(std::vector<T>& items, std::uint8_t index) {
    return items[index % items.size()];
}

// One edit: four bytes, the first naming the edit, the others its arguments.
void apply_edit(tfl::ModelT& model, const std::uint8_t* e) {
    auto& graph = *model.subgraphs[0];
    auto& tensor = *pick(graph.tensors, e[1]);
    auto& op = *pick(graph.operators, e[1]);
    const auto value = static_cast<std::int8_t>(e[3]);
    switch (e[0] % 12) {
        case 0:
            if (!tensor.shape.empty()) pick(tensor.shape, e[2]) = value;
            break;
        case 1:
            tensor.shape.resize(e[3] % 7, 1);
            break;
        case 2:
            tensor.type = static_cast<tfl::TensorType>(e[3] % 11);
            break;
        case 3:
            tensor.buffer = e[3] % (model.buffers.size() + 2);
            break;
        case 4:
            if (!op.inputs.empty()) pick(op.inputs, e[2]) = value;
            break;
        case 5:
            op.outputs = {value};
            break;
        case 6:
            op.opcode_index = e[3] % (model.operator_codes.size() + 1);
            break;
        case 7:
            pick(model.operator_codes, e[2])->builtin_code = static_cast<tfl::BuiltinOperator>(value);
            break;
        case 8:
            if (auto* o = op.builtin_options.AsDepthwiseConv2DOptions()) {
                switch (e[2] % 6) {
                    case 0:
                        o->padding = static_cast<tfl::Padding>(e[3] % 3);
                        break;
                    case 1:
                        o->stride_w = value;
                        break;
                    case 2:
                        o->stride_h = value;
                        break;
                    case 3:
                        o->depth_multiplier = value;
                        break;
                    case 4:
                        o->dilation_w_factor = value;
                        break;
                    default:
                        o->fused_activation_function = static_cast<tfl::ActivationFunctionType>(e[3] % 7);
                }
            } else if (auto* fc = op.builtin_options.AsFullyConnectedOptions()) {
                fc->keep_num_dims = e[2] & 1;
                fc->fused_activation_function = static_cast<tfl::ActivationFunctionType>(e[3] % 7);
            } else if (auto* reducer = op.builtin_options.AsReducerOptions()) {
                reducer->keep_dims = e[3] & 1;
            } else {
                op.builtin_options.Reset();
            }
            break;
        case 9: {
            auto& data = pick(model.buffers, e[1])->data;
            if (e[2] & 1)
                data.resize(data.size() * e[3] / 255);
            else if (!data.empty())
                pick(data, e[2]) = e[3];
            break;
        }
        case 10:
            (e[2] & 1 ? graph.outputs : graph.inputs) = {value};
            break;
        default:
            if (graph.operators.size() > 1) {
                if (e[2] & 1)
                    graph.operators.erase(graph.operators.begin() + e[1] % graph.operators.size());
                else
                    std::swap(op, *pick(graph.operators, e[2]));
            }
    }
}

std::vector<std::uint8_t> edited_model(std::span<const std::uint8_t> edits) {
    static const auto original = tfl::UnPackModel(algo::embedded_meditation_model().data());
    tfl::ModelT model(*original);
    for (; edits.size() >= 4; edits = edits.subspan(4)) apply_edit(model, edits.data());
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(tfl::Model::Pack(builder, &model), tfl::ModelIdentifier());
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// The number of values the model's input takes, read the way the engine reads it.
std::size_t input_count(const std::vector<std::uint8_t>& model) {
    auto graph = algo::interpreter::read_model(model);
    require(graph.ok());
    auto shape = algo::interpreter::resolve_input_shape(*graph);
    require(shape.ok());
    auto count = algo::interpreter::element_count(*shape);
    require(count.has_value());
    return static_cast<std::size_t>(*count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sink_installed = core::install_log_sink(std::make_unique<DiscardSink>());
    (void)sink_installed;
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::uint8_t> model;
    if (size >= 8 && tfl::ModelBufferHasIdentifier(data)) {
        // A copy of exactly the input's size, so the sanitizer sees any read past its end.
        model.assign(bytes.begin(), bytes.end());
    } else {
        model = edited_model(bytes);
    }

    auto predictor = algo::create_built_in_predictor(model);
    if (!predictor) return 0;
    std::vector<float> input(input_count(model));
    for (std::size_t i = 0; i < input.size() && size > 0; ++i)
        input[i] = static_cast<float>(data[i % size]) - 128.0f;
    auto outputs = (*predictor)->run(input);
    require(outputs.ok());
    float sum = 0.0f;
    for (float value : *outputs) sum += value;
    volatile float sink = sum;
    (void)sink;
    return 0;
}
