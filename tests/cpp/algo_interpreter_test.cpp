// The built-in inference engine's reading of TFLite flatbuffers: what it accepts, what it
// logs, and the texts with which it refuses corrupt or unsupported models. Its numbers are
// checked against NumPy in tests/python/test_meditation_model.py.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "algo/interpreter/predictor.hpp"
#include "log_capture.hpp"
#include "tflite_schema_generated.h"

namespace {

using namespace tolvo_sdk;
namespace tfl = algo::tfl;

using Bytes = std::vector<std::uint8_t>;

// 1280 samples of 3 channels, the 3840 values the input [1, 1, 1280, 3] takes.
constexpr std::size_t kInputValues = 1280 * 3;

// An owned copy, so tests can corrupt, shift or free the bytes without touching the embedded
// model.
Bytes embedded_bytes() {
    const auto model = algo::embedded_meditation_model();
    return {model.begin(), model.end()};
}

// Unpacking gives a mutable object tree; the refusal cases edit it and pack it back into bytes.
std::unique_ptr<tfl::ModelT> embedded_model() {
    return tfl::UnPackModel(algo::embedded_meditation_model().data());
}

// Finishing with the model identifier writes "TFL3" into the packed bytes, so an edited model
// passes the identifier check and reaches the engine's later checks.
Bytes pack(const tfl::ModelT& model) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(tfl::Model::Pack(builder, &model), tfl::ModelIdentifier());
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// Three channels of sines in different bands, as the estimator would feed them.
std::vector<float> eeg_like_input(float lowest_hz = 6.0f) {
    // Values are interleaved as values[t * 3 + c], the row-major order of [1, 1, 1280, 3]; at the
    // default 6 Hz, channels 0, 1 and 2 carry 6, 13 and 20 Hz sampled at 256 Hz.
    std::vector<float> values(kInputValues);
    for (std::size_t t = 0; t < 1280; ++t)
        for (std::size_t c = 0; c < 3; ++c)
            values[t * 3 + c] = 20.0f * std::sin(2.0f * 3.14159265f * (lowest_hz + 7.0f * c) * t / 256.0f);
    return values;
}

// On failure it records the error through EXPECT_TRUE and returns an empty vector, so a comparison
// against it fails instead of dereferencing a failed result.
std::vector<float> run_model(std::span<const std::uint8_t> model, const std::vector<float>& input) {
    auto predictor = algo::create_built_in_predictor(model);
    EXPECT_TRUE(predictor.ok()) << predictor.error();
    if (!predictor) return {};
    auto outputs = (*predictor)->run(input);
    EXPECT_TRUE(outputs.ok()) << outputs.error();
    if (!outputs) return {};
    return {outputs->begin(), outputs->end()};
}

// Returns "accepted" when the model loads, so a case that should have been refused shows that word
// next to the expected text.
std::string refusal(std::span<const std::uint8_t> model) {
    auto predictor = algo::create_built_in_predictor(model);
    return predictor ? std::string("accepted") : predictor.error();
}

// The three lines are checked in order: each input, then each output, then the shape the engine
// settled on.
TEST(BuiltInPredictor, LogsTheModelsInterfaceAndTheResolvedShape) {
    auto& logs = tolvo_sdk::testing::capture_logs();
    ASSERT_TRUE(algo::create_built_in_predictor(algo::embedded_meditation_model()).ok());
    EXPECT_EQ(
        logs.messages(core::Level::Info, "tolvo_sdk::algo::predictor"),
        (std::vector<std::string>{"  model input[0]: f32 [1, 1, 1280, 3]", "  model output[0]: f32 [1, 2]",
                                  "  resolved input shape: [1, 1, 1280, 3]"}));
}

// A -1 dimension is logged as "?" and resolved to 1; identical outputs show the resolved model
// computes the same as the fixed one.
TEST(BuiltInPredictor, TakesADimensionThatIsNotFixedAsOne) {
    auto model = embedded_model();
    model->subgraphs[0]->tensors[0]->shape = {-1, 1, 1280, 3};
    const auto expected = run_model(algo::embedded_meditation_model(), eeg_like_input());
    auto& logs = tolvo_sdk::testing::capture_logs();
    EXPECT_EQ(run_model(pack(*model), eeg_like_input()), expected);
    const auto lines = logs.messages(core::Level::Info, "tolvo_sdk::algo::predictor");
    // Three lines: the second, the output, is not checked here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  model input[0]: f32 [?, 1, 1280, 3]");
    EXPECT_EQ(lines[2], "  resolved input shape: [1, 1, 1280, 3]");
}

// A run on a different input in between must not change a later run on the first input, so no
// per-run state may carry over.
TEST(BuiltInPredictor, GivesTheSameOutputsForTheSameInputWhateverRanBefore) {
    auto predictor = algo::create_built_in_predictor(algo::embedded_meditation_model());
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    auto run = [&](const std::vector<float>& input) {
        auto out = (*predictor)->run(input);
        EXPECT_TRUE(out.ok());
        return std::vector<float>(out->begin(), out->end());
    };
    const auto first = run(eeg_like_input());
    ASSERT_EQ(first.size(), 2u);
    const auto other = run(eeg_like_input(9.0f));
    EXPECT_NE(first, other);
    EXPECT_EQ(run(eeg_like_input()), first);
}

TEST(BuiltInPredictor, ReadsAModelThatIsNotAlignedInMemory) {
    const auto aligned = embedded_bytes();
    // One spare byte in front lets the copy start at storage.data() + 1, an address one byte off
    // the vector's own allocation.
    std::vector<std::uint8_t> storage(aligned.size() + 1);
    std::copy(aligned.begin(), aligned.end(), storage.begin() + 1);
    const std::span<const std::uint8_t> shifted(storage.data() + 1, aligned.size());
    EXPECT_EQ(run_model(shifted, eeg_like_input()), run_model(aligned, eeg_like_input()));
}

// The bytes the predictor was built from are overwritten and freed before it runs; matching
// outputs show it kept what it needs from them.
TEST(BuiltInPredictor, OwnsItsWeightsOnceBuilt) {
    auto bytes = embedded_bytes();
    auto predictor = algo::create_built_in_predictor(bytes);
    ASSERT_TRUE(predictor.ok());
    const auto expected = run_model(algo::embedded_meditation_model(), eeg_like_input());
    std::fill(bytes.begin(), bytes.end(), 0xAB);
    bytes.clear();
    bytes.shrink_to_fit();
    auto outputs = (*predictor)->run(eeg_like_input());
    ASSERT_TRUE(outputs.ok());
    EXPECT_EQ(std::vector<float>(outputs->begin(), outputs->end()), expected);
}

TEST(BuiltInPredictor, RefusesAnInputOfTheWrongLength) {
    auto predictor = algo::create_built_in_predictor(algo::embedded_meditation_model());
    ASSERT_TRUE(predictor.ok());
    const std::vector<float> input(kInputValues + 3, 0.0f);
    auto outputs = (*predictor)->run(input);
    ASSERT_FALSE(outputs.ok());
    // 3840 + 3 = 3843 values, so the refusal names both counts and the declared shape.
    EXPECT_EQ(outputs.error(), "input has 3843 values; the model's input [1, 1, 1280, 3] takes 3840");
}

TEST(BuiltInPredictor, PackedCopyOfTheEmbeddedModelRunsAlike) {
    // The refusal cases below edit an unpacked copy; an unedited copy must still run.
    EXPECT_EQ(run_model(pack(*embedded_model()), eeg_like_input()),
              run_model(algo::embedded_meditation_model(), eeg_like_input()));
}

// One corruption: name becomes the test's name, corrupt edits the raw bytes in place, expected is
// the exact refusal text.
struct BytesCase {
    std::string name;
    std::function<void(Bytes&)> corrupt;
    std::string expected;
};

class CorruptBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(CorruptBytes, AreRefusedWithTheirText) {
    auto bytes = embedded_bytes();
    GetParam().corrupt(bytes);
    EXPECT_EQ(refusal(bytes), GetParam().expected);
}

// Shared text for every case that gets past the length and identifier checks but not the
// flatbuffer verifier.
const std::string kFailsVerification = "model fails flatbuffer verification: it is truncated or corrupt";

// A flatbuffer starts with a 4-byte little-endian root offset and a 4-byte identifier, so 7 bytes
// are too short, bytes 4 to 7 hold "TFL3", setting byte 2 to 0x7F makes the offset at least
// 0x7F0000 and far past the end, and 8 bytes keep offset and identifier with no table after them.
INSTANTIATE_TEST_SUITE_P(
    ExecutionPlan, CorruptBytes,
    ::testing::Values(
        BytesCase{"Empty", [](Bytes& b) { b.clear(); },
                  "model of 0 bytes is too short to be a TensorFlow Lite flatbuffer"},
        BytesCase{"SevenBytes", [](Bytes& b) { b.resize(7); },
                  "model of 7 bytes is too short to be a TensorFlow Lite flatbuffer"},
        BytesCase{"WrongIdentifier", [](Bytes& b) { b[7] = '2'; },
                  "model is not a TensorFlow Lite flatbuffer: its identifier is \"TFL2\", not \"TFL3\""},
        BytesCase{"UnprintableIdentifier", [](Bytes& b) { b[4] = 0; },
                  "model is not a TensorFlow Lite flatbuffer: its identifier is \"\\x00FL3\", not \"TFL3\""},
        BytesCase{"TruncatedToHalf", [](Bytes& b) { b.resize(b.size() / 2); }, kFailsVerification},
        BytesCase{"TruncatedByOneByte", [](Bytes& b) { b.pop_back(); }, kFailsVerification},
        BytesCase{"RootOffsetPastTheEnd", [](Bytes& b) { b[2] = 0x7F; }, kFailsVerification},
        BytesCase{"IdentifierWithoutATable", [](Bytes& b) { b.resize(8); }, kFailsVerification}),
    [](const auto& info) { return info.param.name; });

// One unsupported model: edit changes the unpacked tree, expected is the exact refusal text from
// loading the repacked bytes.
struct ModelCase {
    std::string name;
    std::function<void(tfl::ModelT&)> edit;
    std::string expected;
};

class UnsupportedModels : public ::testing::TestWithParam<ModelCase> {};

// Each case starts from a fresh unpacked copy, so edits never carry from one case to the next.
TEST_P(UnsupportedModels, AreRefusedWithTheirText) {
    auto model = embedded_model();
    GetParam().edit(*model);
    EXPECT_EQ(refusal(pack(*model)), GetParam().expected);
}

// These helpers index the first subgraph's vectors directly with no bounds check, so the indices
// in the cases must exist in the embedded model.
tfl::SubGraphT& main_graph(tfl::ModelT& m) {
    return *m.subgraphs[0];
}
tfl::OperatorT& op(tfl::ModelT& m, std::size_t index) {
    return *main_graph(m).operators[index];
}
tfl::TensorT& tensor(tfl::ModelT& m, std::size_t index) {
    return *main_graph(m).tensors[index];
}

// Operators 0 to 10: DEPTHWISE_CONV_2D, MUL, MEAN, RESHAPE, SUM, ADD, DIV, RESHAPE and three
// FULLY_CONNECTED; operator codes in the order of first use.
INSTANTIATE_TEST_SUITE_P(
    ExecutionPlan, UnsupportedModels,
    ::testing::Values(
        ModelCase{"SchemaVersion2", [](tfl::ModelT& m) { m.version = 2; },
                  "model schema version 2 is not supported (expected 3)"},
        ModelCase{
            "TwoSubgraphs",
            [](tfl::ModelT& m) { m.subgraphs.push_back(std::make_unique<tfl::SubGraphT>(main_graph(m))); },
            "model has 2 subgraphs; the engine runs models of exactly one"},
        ModelCase{
            "UnsupportedBuiltinOperator",
            [](tfl::ModelT& m) { m.operator_codes[1]->builtin_code = static_cast<tfl::BuiltinOperator>(3); },
            "operator 1: builtin operator 3 is not supported"},
        ModelCase{"CustomOperator", [](tfl::ModelT& m) { m.operator_codes[0]->custom_code = "FancyConv"; },
                  "operator 0: the custom operator 'FancyConv' is not supported"},
        ModelCase{"OperatorCodeOutOfRange", [](tfl::ModelT& m) { op(m, 4).opcode_index = 8; },
                  "operator 4: operator code 8 does not exist (the model has 8)"},
        ModelCase{"UnsupportedFusedActivation",
                  [](tfl::ModelT& m) {
                      // Operator 8 is the first of the three FULLY_CONNECTED operators.
                      op(m, 8).builtin_options.AsFullyConnectedOptions()->fused_activation_function =
                          tfl::ActivationFunctionType::TANH;
                  },
                  "operator 8: FULLY_CONNECTED: fused activation TANH is not supported"},
        ModelCase{"ShuffledWeights",
                  [](tfl::ModelT& m) {
                      // Operator 9 is the second FULLY_CONNECTED; only its weights format changes.
                      op(m, 9).builtin_options.AsFullyConnectedOptions()->weights_format =
                          tfl::FullyConnectedOptionsWeightsFormat::SHUFFLED4x16INT8;
                  },
                  "operator 9: FULLY_CONNECTED: shuffled weights are not supported"},
        ModelCase{"DepthwiseOptionsMissing", [](tfl::ModelT& m) { op(m, 0).builtin_options.Reset(); },
                  "operator 0: DEPTHWISE_CONV_2D: its DepthwiseConv2DOptions are missing"},
        ModelCase{"OptionsOfAnotherOperator",
                  [](tfl::ModelT& m) { op(m, 1).builtin_options.Set(tfl::ReducerOptionsT{}); },
                  "operator 1: MUL: expects MulOptions, has options of type 27"},
        ModelCase{"ZeroStride",
                  [](tfl::ModelT& m) { op(m, 0).builtin_options.AsDepthwiseConv2DOptions()->stride_w = 0; },
                  "operator 0: DEPTHWISE_CONV_2D: stride 1x0 is not positive"},
        ModelCase{"InputOfAnotherType", [](tfl::ModelT& m) { tensor(m, 0).type = tfl::TensorType::INT8; },
                  "model input: tensor 0 ('serving_default_input_1:0') is i8; the engine computes f32 only"},
        ModelCase{"InputWithFourChannels",
                  [](tfl::ModelT& m) {
                      // The depthwise filter has 15 channels, a multiple of 3 (5 per channel) but
                      // not of 4.
                      tensor(m, 0).shape = {1, 1, 1280, 4};
                  },
                  "operator 0 (DEPTHWISE_CONV_2D): filter has 15 channels, not a multiple of the input's 4"},
        ModelCase{"InputShorterThanTheKernel",
                  [](tfl::ModelT& m) {
                      // 64 samples are one short of the 65 the depthwise kernel spans.
                      tensor(m, 0).shape = {1, 1, 64, 3};
                  },
                  "operator 0 (DEPTHWISE_CONV_2D): a kernel spanning 65 does not fit an input of 64"},
        ModelCase{
            "InputOfThreeDimensions",
            [](tfl::ModelT& m) {
                // Dropping the leading 1 leaves three dimensions where the convolution needs NHWC.
                tensor(m, 0).shape = {1, 1280, 3};
            },
            "operator 0 (DEPTHWISE_CONV_2D): input has shape [1, 1280, 3], expected 4 dimensions (NHWC)"},
        ModelCase{"InputAboveTheSizeLimit",
                  [](tfl::ModelT& m) {
                      // 1 << 21 = 2097152 samples times 3 channels is 6291456 elements, above the
                      // 4194304 limit, so the input is refused before any operator is checked.
                      tensor(m, 0).shape = {1, 1, 1 << 21, 3};
                  },
                  "model input: tensor 0 ('serving_default_input_1:0') would have shape [1, 1, 2097152, 3]: "
                  "empty, or above the engine's limit of 4194304 elements"},
        ModelCase{"TwoInputs",
                  [](tfl::ModelT& m) {
                      // Tensor 3 is the depthwise output; listing it as a second graph input makes
                      // two inputs.
                      main_graph(m).inputs = {0, 3};
                  },
                  "the engine runs models of one input; this one has 2"},
        ModelCase{"DeclaredOutputShapeDisagrees",
                  [](tfl::ModelT& m) {
                      // Tensor 23 is the model's output; the last FULLY_CONNECTED computes [1, 2],
                      // so declaring [1, 3] disagrees.
                      tensor(m, 23).shape = {1, 3};
                  },
                  "operator 10 (FULLY_CONNECTED): tensor 23 ('StatefulPartitionedCall:0') is declared [1, 3] "
                  "but computes to [1, 2]"},
        ModelCase{"WeightsBufferTooShort",
                  [](tfl::ModelT& m) { m.buffers[tensor(m, 15).buffer]->data.resize(1916); },
                  "operator 8 (FULLY_CONNECTED): tensor 15 ('nimbrel_fixed/dense/weights'): its buffer holds "
                  "1916 bytes, its shape [32, 15] needs 1920"},
        ModelCase{
            "WeightsNotConstant", [](tfl::ModelT& m) { tensor(m, 18).buffer = 0; },
            "operator 9 (FULLY_CONNECTED): tensor 18 ('nimbrel_fixed/dense_1/weights') must be a constant, "
            "but it is computed"},
        ModelCase{"BufferIndexOutOfRange", [](tfl::ModelT& m) { tensor(m, 1).buffer = 99; },
                  "tensor 1 ('nimbrel_fixed/filterbank/depthwise_kernel') refers to buffer 99, but the model "
                  "has 13"},
        ModelCase{"TensorIndexOutOfRange",
                  [](tfl::ModelT& m) {
                      // The model has 24 tensors, numbered 0 to 23, so index 24 is one past the
                      // end.
                      op(m, 1).inputs = {3, 24};
                  },
                  "operator 1 (MUL) reads tensor 24, but the model has 24 tensors"},
        ModelCase{
            "OperatorsOutOfOrder",
            [](tfl::ModelT& m) { std::swap(main_graph(m).operators[0], main_graph(m).operators[1]); },
            "operator 0 (MUL): tensor 3 ('nimbrel_fixed/filterbank/depthwise') is read before any operator "
            "writes it"},
        ModelCase{"TensorWrittenTwice", [](tfl::ModelT& m) { op(m, 1).outputs = {3}; },
                  "operator 1 (MUL): tensor 3 ('nimbrel_fixed/filterbank/depthwise') is written twice"},
        ModelCase{
            "ConstantOverwritten", [](tfl::ModelT& m) { op(m, 1).outputs = {10}; },
            "operator 1 (MUL): tensor 10 ('nimbrel_fixed/relative_power/epsilon') is a constant and cannot "
            "be written"},
        ModelCase{"ReductionAxisOutOfRange",
                  [](tfl::ModelT& m) { m.buffers[tensor(m, 5).buffer]->data = {4, 0, 0, 0}; },
                  "operator 2 (MEAN): axis 4 is outside an input of 4 dimensions"},
        ModelCase{"ReshapeToOtherCount",
                  [](tfl::ModelT&
                         m) { m.buffers[tensor(m, 7).buffer]->data = {1, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}; },
                  "operator 3 (RESHAPE): cannot reshape [1, 1, 15] into [1, 4, 5]"},
        ModelCase{"DivisorThatDoesNotBroadcast", [](tfl::ModelT& m) { op(m, 6).inputs = {8, 6}; },
                  "operator 6 (DIV): shapes [1, 3, 5] and [1, 1, 15] do not broadcast"},
        ModelCase{"OutputNeverComputed", [](tfl::ModelT& m) { main_graph(m).operators.pop_back(); },
                  "model output tensor 23 ('StatefulPartitionedCall:0') is never computed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
