// The native back end over the real TensorFlow Lite C library, when scripts/fetch-tflite
// has placed it beside the test binary (or the loader finds it); skipped otherwise.

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "algo/interpreter/tflite/c_library.hpp"
#include "algo/interpreter/tflite/predictor.hpp"
#include "log_capture.hpp"

namespace tolvo_sdk::algo::tflite {
namespace {

constexpr std::string_view kTarget = "tolvo_sdk::algo::tflite::predictor";

// A one-operator model, output = input + constant, both [1, 4] float32, written with the
// field ids of TensorFlow Lite's published flatbuffer schema.
struct AddModel {
    std::int8_t builtin_code = 0;  // ADD
    std::vector<float> constant{10.0f, 20.0f, 30.0f, 40.0f};
    std::vector<std::int32_t> constant_shape{1, 4};
};

std::vector<std::uint8_t> build_add_model(const AddModel& spec) {
    using Table = flatbuffers::Offset<void>;
    using Ints = std::vector<std::int32_t>;
    flatbuffers::FlatBufferBuilder b;
    const auto field = [](int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); };
    const auto end = [&](flatbuffers::uoffset_t start) { return Table(b.EndTable(start)); };

    // Buffer 0 is the empty one that every tensor without data names; buffer 1 is the constant.
    const auto empty_buffer = end(b.StartTable());
    const auto constant_bytes = b.CreateVector(reinterpret_cast<const std::uint8_t*>(spec.constant.data()),
                                               spec.constant.size() * sizeof(float));
    auto start = b.StartTable();
    b.AddOffset(field(0), constant_bytes);
    const auto constant_buffer = end(start);

    const auto tensor = [&](const char* name, const Ints& shape, std::uint32_t buffer) {
        const auto shape_vector = b.CreateVector(shape);
        const auto name_string = b.CreateString(name);
        const auto table = b.StartTable();
        b.AddOffset(field(0), shape_vector);               // shape; type 1 left at FLOAT32
        b.AddElement<std::uint32_t>(field(2), buffer, 0);  // buffer
        b.AddOffset(field(3), name_string);                // name
        return end(table);
    };
    const std::vector<Table> tensors{tensor("input", {1, 4}, 0), tensor("constant", spec.constant_shape, 1),
                                     tensor("output", {1, 4}, 0)};

    const auto op_inputs = b.CreateVector(Ints{0, 1});
    const auto op_outputs = b.CreateVector(Ints{2});
    start = b.StartTable();  // Operator; opcode_index 0
    b.AddOffset(field(1), op_inputs);
    b.AddOffset(field(2), op_outputs);
    const auto add = end(start);

    const auto tensor_vector = b.CreateVector(tensors);
    const auto graph_inputs = b.CreateVector(Ints{0});
    const auto graph_outputs = b.CreateVector(Ints{2});
    const auto operators = b.CreateVector(std::vector<Table>{add});
    start = b.StartTable();  // SubGraph
    b.AddOffset(field(0), tensor_vector);
    b.AddOffset(field(1), graph_inputs);
    b.AddOffset(field(2), graph_outputs);
    b.AddOffset(field(3), operators);
    const auto subgraph = end(start);

    start = b.StartTable();  // OperatorCode
    b.AddElement<std::int8_t>(field(0), spec.builtin_code, 0);
    const auto code = end(start);

    const auto codes = b.CreateVector(std::vector<Table>{code});
    const auto subgraphs = b.CreateVector(std::vector<Table>{subgraph});
    const auto buffers = b.CreateVector(std::vector<Table>{empty_buffer, constant_buffer});
    start = b.StartTable();  // Model
    b.AddElement<std::uint32_t>(field(0), 3, 0);
    b.AddOffset(field(1), codes);
    b.AddOffset(field(2), subgraphs);
    b.AddOffset(field(4), buffers);
    b.Finish(end(start), "TFL3");
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

std::vector<float> values_of(std::span<const float> values) {
    return {values.begin(), values.end()};
}

class RealTfliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto library = load_c_library();
        if (!library)
            GTEST_SKIP()
                << "TensorFlow Lite's C library is not beside the test binary nor on the loader's path "
                   "(scripts/fetch-tflite fetches it): "
                << library.error();
    }

    testing::CaptureSink& logs_ = testing::capture_logs();
};

TEST_F(RealTfliteTest, RunsAModelThroughTheLibraryBesideTheExecutable) {
    const auto model = build_add_model({});
    auto predictor = create_native_predictor(model);
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    EXPECT_EQ(logs_.messages(core::Level::Info, kTarget),
              std::vector<std::string>{"  tflitec: model loaded, output_len=4"});

    for (const auto& input : {std::vector{1.0f, 2.0f, 3.0f, 4.5f}, std::vector{-10.0f, 0.0f, 0.5f, 1e6f}}) {
        auto outputs = (*predictor)->run(input);
        ASSERT_TRUE(outputs.ok()) << outputs.error();
        EXPECT_EQ(values_of(*outputs),
                  (std::vector{input[0] + 10.0f, input[1] + 20.0f, input[2] + 30.0f, input[3] + 40.0f}));
    }

    auto short_input = (*predictor)->run(std::vector{1.0f, 2.0f, 3.0f});
    ASSERT_FALSE(short_input.ok());
    EXPECT_EQ(short_input.error(), "TfLiteTensorCopyFromBuffer failed: 1");
}

struct RealFailure {
    const char* name;
    std::vector<std::uint8_t> model;
    std::string error;
};

class RealTfliteFailure : public RealTfliteTest, public ::testing::WithParamInterface<RealFailure> {};

TEST_P(RealTfliteFailure, IsReportedWithTheStepsText) {
    auto predictor = create_native_predictor(GetParam().model);
    ASSERT_FALSE(predictor.ok());
    EXPECT_EQ(predictor.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Models, RealTfliteFailure,
    ::testing::Values(RealFailure{"NotAFlatbuffer", std::vector<std::uint8_t>(64, 0xFF),
                                  "TfLiteModelCreate failed"},
                      RealFailure{"UnknownOperator", build_add_model({.builtin_code = -1}),
                                  "TfLiteInterpreterCreate failed"},
                      RealFailure{"ShapesThatDoNotBroadcast",
                                  build_add_model({.constant = {1.0f, 2.0f, 3.0f}, .constant_shape = {1, 3}}),
                                  "TfLiteInterpreterAllocateTensors failed: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealTfliteTest, RunsTheMeditationModelAsset) {
    const std::filesystem::path asset = TOLVO_SOURCE_DIR "/sdk/assets/meditation_model.tflite";
    if (!std::filesystem::exists(asset)) GTEST_SKIP() << asset << " is not in this tree";
    std::ifstream file(asset, std::ios::binary);
    const std::vector<std::uint8_t> model{std::istreambuf_iterator<char>(file), {}};

    auto predictor = create_native_predictor(model);
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    EXPECT_EQ(logs_.messages(core::Level::Info, kTarget),
              std::vector<std::string>{"  tflitec: model loaded, output_len=2"});

    // Three channels of 10 Hz at 256 Hz with different amplitudes, interleaved.
    std::vector<float> input(1280 * 3);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] =
            static_cast<float>((1.0 + static_cast<double>(i % 3)) *
                               std::sin(2.0 * std::numbers::pi * 10.0 * static_cast<double>(i / 3) / 256.0));
    auto first = (*predictor)->run(input);
    ASSERT_TRUE(first.ok()) << first.error();
    const auto first_values = values_of(*first);
    ASSERT_EQ(first_values.size(), 2u);
    for (const float value : first_values) EXPECT_TRUE(std::isfinite(value)) << value;

    auto again = (*predictor)->run(input);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(values_of(*again), first_values);
}

}  // namespace
}  // namespace tolvo_sdk::algo::tflite
