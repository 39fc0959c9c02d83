/*
 * Tests the native TensorFlow Lite predictor against a fake C library that records every call,
 * counts live objects and notes misuse. Creation makes the model, options with one thread, the
 * interpreter and its tensors, then reads the output size. Each run copies the input into input
 * tensor 0, invokes, and reads output tensor 0, and destruction deletes the interpreter, options
 * and model in that order. A step that fails at creation deletes only what was already made, a
 * failed run leaves the predictor usable, and the output length is the output byte size in whole
 * floats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "algo/meditation/backends.hpp"
#include "algo/meditation/meditation.hpp"
#include "algo/interpreter/tflite/native_predictor.hpp"
#include "log_capture.hpp"
#include "tflite_fake_support.hpp"

namespace tolvo_sdk::algo::tflite {
namespace {

using testing::FakeTflite;
using testing::FakeTfliteScript;

constexpr std::string_view kTarget = "tolvo_sdk::algo::tflite::predictor";
// Input values per run; as floats they make the 15360 bytes in kRunCalls.
constexpr std::size_t kInputValues = 3840;

// The calls of a successful creation, in order, for a model of `size` bytes.
std::vector<std::string> creation_calls(std::size_t size) {
    // The last two calls read output tensor 0 and its size, from which the logged output_len
    // comes.
    return {"TfLiteModelCreate(" + std::to_string(size) + ")",
            "TfLiteInterpreterOptionsCreate",
            "TfLiteInterpreterOptionsSetNumThreads(1)",
            "TfLiteInterpreterCreate",
            "TfLiteInterpreterAllocateTensors",
            "TfLiteInterpreterGetOutputTensor(0)",
            "TfLiteTensorByteSize"};
}

const std::vector<std::string> kRunCalls{"TfLiteInterpreterGetInputTensor(0)",
                                         "TfLiteTensorCopyFromBuffer(15360)", "TfLiteInterpreterInvoke",
                                         "TfLiteInterpreterGetOutputTensor(0)", "TfLiteTensorData"};
// Creation's order reversed: interpreter first, model last.
const std::vector<std::string> kTeardownCalls{"TfLiteInterpreterDelete", "TfLiteInterpreterOptionsDelete",
                                              "TfLiteModelDelete"};

std::vector<float> values_of(std::span<const float> values) {
    return {values.begin(), values.end()};
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    // Distinct values from -100 upward in steps of 0.25, so a misplaced or dropped value shows in
    // a comparison.
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i) * 0.25f - 100.0f;
    return values;
}

class NativePredictorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets calls, script and counters so each test starts from a fresh fake.
        fake().state() = FakeTflite{};
        auto loaded = load_c_library(std::vector<std::string>{testing::kFakeTflitePath});
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        // Predictors made by create() get this library directly rather than through the search
        // candidates.
        library_ = std::move(loaded).value();
    }

    // Every object the predictor made is gone, and none was used out of turn.
    void TearDown() override {
        // Runs after every test, the failure cases included, so a failure path that leaks or
        // misuses an object fails as well.
        EXPECT_EQ(state().misuse, std::vector<std::string>{});
        EXPECT_EQ(state().live_objects, 0);
    }

    FakeTflite& state() { return fake_.state(); }
    testing::FakeTfliteControl& fake() { return fake_; }
    PredictorResult create() { return create_native_predictor(model_, library_); }

    // The calls recorded from position `from` on.
    std::vector<std::string> calls_from(std::size_t from) {
        const auto& calls = state().calls;
        // from is capped at the call count, so a mark past the end yields an empty list instead of
        // an out-of-range iterator.
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
    }

    // Captures log messages so tests can check what the predictor logged at Info under kTarget.
    testing::CaptureSink& logs_ = testing::capture_logs();
    testing::FakeTfliteControl fake_;
    std::shared_ptr<const CLibrary> library_;
    // 97 bytes of one value, a size the fake records back as TfLiteModelCreate(97).
    std::vector<std::uint8_t> model_ = std::vector<std::uint8_t>(97, 0x5A);
};

TEST_F(NativePredictorTest, CreatesWithOneThreadLogsTheOutputLengthAndDeletesInterpreterOptionsModel) {
    {
        auto predictor = create();
        ASSERT_TRUE(predictor.ok()) << predictor.error();
        EXPECT_EQ(state().calls, creation_calls(model_.size()));
        // With the default script the output tensor holds two floats.
        EXPECT_EQ(logs_.messages(core::Level::Info, kTarget),
                  std::vector<std::string>{"  tflitec: model loaded, output_len=2"});
        // Clearing before the scope ends leaves only the calls that destruction makes.
        state().calls.clear();
    }
    EXPECT_EQ(state().calls, kTeardownCalls);
}

TEST_F(NativePredictorTest, RunCopiesTheInputAndReadsWhatEachInvokeWrote) {
    auto predictor = create();
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    const auto mark = state().calls.size();
    const auto input = ramp(kInputValues);

    auto first = (*predictor)->run(input);
    ASSERT_TRUE(first.ok()) << first.error();
    // These are the fake's default outputs.
    EXPECT_EQ(values_of(*first), (std::vector{0.5f, 1.5f}));
    EXPECT_EQ(state().last_input, input);
    // A run makes exactly these five calls, with none of creation's repeated.
    EXPECT_EQ(calls_from(mark), kRunCalls);

    // Changing what invoke writes must change the next result, so the outputs are read after each
    // invoke rather than kept from the first.
    state().script.outputs = {-2.0f, 0.25f};
    auto second = (*predictor)->run(input);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(values_of(*second), (std::vector{-2.0f, 0.25f}));
}

// The library reads the model's bytes for as long as the model lives, not only while it is
// created; the fake checks them at every later call.
TEST_F(NativePredictorTest, KeepsTheModelBytesAliveAfterTheCallersCopyIsGone) {
    auto caller_bytes = std::make_unique<std::vector<std::uint8_t>>(200);
    std::iota(caller_bytes->begin(), caller_bytes->end(), std::uint8_t{1});
    // The predictor is created from the caller's bytes, which are then overwritten and freed
    // before the run.
    auto predictor = create_native_predictor(*caller_bytes, library_);
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    std::fill(caller_bytes->begin(), caller_bytes->end(), std::uint8_t{0xEE});
    caller_bytes.reset();

    auto result = (*predictor)->run(ramp(kInputValues));
    ASSERT_TRUE(result.ok()) << result.error();
    // Any later read of the changed or freed bytes would have been recorded as misuse.
    EXPECT_EQ(state().misuse, std::vector<std::string>{});
}

// The module's own path: the back end chosen for the embedded model loads the library from
// its search candidates, and the estimator scores what that library's invoke wrote.
TEST_F(NativePredictorTest, MeditationEstimatorScoresTheOutputsOfTheLibraryChosenForTheEmbeddedModel) {
    ScopedLibraryCandidates fake_only({testing::kFakeTflitePath});
    // The recorded model size shows it is the embedded meditation model that gets created.
    auto predictor = create_meditation_backend(default_meditation_backends(), "meditation");
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    EXPECT_EQ(state().calls, creation_calls(embedded_meditation_model().size()));
    // Filtering is disabled, so the raw ring values reach the model input, as the final check
    // requires.
    MeditationEstimator estimator(std::move(predictor).value(), SmoothingWindow{},
                                  MeditationFilterMode::Disabled);

    auto rings = std::make_unique<MeditationRings>();
    // 1000·k + i marks both the ring and the sample in each value.
    for (std::size_t k = 0; k < kMeditationRingCount; ++k)
        for (std::size_t i = 0; i < kMeditationSamples; ++i)
            (*rings)[k][i] = static_cast<float>(1000 * k + i);
    state().script.outputs = {0.5f, 1.5f};
    const auto scores = estimator.infer("dev", *rings, 0);
    ASSERT_TRUE(scores.ok()) << scores.error();
    // The three scores are fixed for outputs 0.5 and 1.5.
    EXPECT_EQ(scores->meditation, 60.0f);
    EXPECT_EQ(scores->calmness, 50.0f);
    EXPECT_EQ(scores->awareness, 100.0f);

    std::vector<float> expected_input;
    // The model input is time-major: for each sample, one value from each ring, in
    // kMeditationModelChannels order.
    for (std::size_t t = 0; t < kMeditationSamples; ++t)
        for (const auto channel : kMeditationModelChannels) expected_input.push_back((*rings)[channel][t]);
    EXPECT_EQ(state().last_input, expected_input);
}

struct CreationFailure {
    const char* name;
    std::function<void(FakeTfliteScript&)> script;
    std::string error;
    std::size_t calls_made;  // how many of the creation calls happen before the failure
    std::vector<std::string> deletes;
};

class NativePredictorCreationFailure : public NativePredictorTest,
                                       public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(NativePredictorCreationFailure, FailsWithItsTextAndDeletesWhatWasMadeInOrder) {
    const auto& param = GetParam();
    // The script is set before create, so the chosen step fails during creation.
    param.script(state().script);

    auto predictor = create();
    ASSERT_FALSE(predictor.ok());
    EXPECT_EQ(predictor.error(), param.error);

    auto expected = creation_calls(model_.size());
    // The expected calls are the creation prefix up to and including the failing call, then the
    // deletes in order.
    expected.resize(param.calls_made);
    expected.insert(expected.end(), param.deletes.begin(), param.deletes.end());
    EXPECT_EQ(state().calls, expected);
    // A failed creation logs nothing at Info.
    EXPECT_EQ(logs_.messages(core::Level::Info, kTarget), std::vector<std::string>{});
}

// A failed ModelCreate leaves nothing to delete, and each later failure adds the objects already
// made. InterpreterCreate is the fourth call because SetNumThreads comes before it, and from
// AllocateTensors on all three objects exist. Status values pass into the text as given.
INSTANTIATE_TEST_SUITE_P(
    Steps, NativePredictorCreationFailure,
    ::testing::Values(
        CreationFailure{
            "ModelCreate", [](auto& s) { s.model_create_fails = true; }, "TfLiteModelCreate failed", 1, {}},
        CreationFailure{"OptionsCreate",
                        [](auto& s) { s.options_create_fails = true; },
                        "TfLiteInterpreterOptionsCreate failed",
                        2,
                        {"TfLiteModelDelete"}},
        CreationFailure{"InterpreterCreate",
                        [](auto& s) { s.interpreter_create_fails = true; },
                        "TfLiteInterpreterCreate failed",
                        4,
                        {"TfLiteInterpreterOptionsDelete", "TfLiteModelDelete"}},
        CreationFailure{"AllocateTensors", [](auto& s) { s.allocate_status = 1; },
                        "TfLiteInterpreterAllocateTensors failed: 1", 5, kTeardownCalls},
        CreationFailure{"AllocateTensorsOtherStatus", [](auto& s) { s.allocate_status = 2; },
                        "TfLiteInterpreterAllocateTensors failed: 2", 5, kTeardownCalls},
        CreationFailure{"OutputTensorMissing", [](auto& s) { s.output_tensor_missing = true; },
                        "TfLiteInterpreterGetOutputTensor returned null", 6, kTeardownCalls}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunFailure {
    const char* name;
    std::function<void(FakeTfliteScript&)> script;
    std::size_t input_values;
    std::string error;
};

class NativePredictorRunFailure : public NativePredictorTest,
                                  public ::testing::WithParamInterface<RunFailure> {};

TEST_P(NativePredictorRunFailure, FailsWithItsTextAndTheNextRunStillWorks) {
    const auto& param = GetParam();
    auto predictor = create();
    ASSERT_TRUE(predictor.ok()) << predictor.error();

    // The script is changed after creation, so the failure hits run and not create.
    param.script(state().script);
    auto failed = (*predictor)->run(ramp(param.input_values));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), param.error);

    // Restoring the default script shows that a failed run leaves the predictor able to run again.
    state().script = FakeTfliteScript{};
    auto next = (*predictor)->run(ramp(kInputValues));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(values_of(*next), (std::vector{0.5f, 1.5f}));
}

// InputOneValueShort changes no script: the fake itself refuses a copy of 3839 floats, with status
// 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, NativePredictorRunFailure,
    ::testing::Values(RunFailure{"InputTensorMissing", [](auto& s) { s.input_tensor_missing = true; },
                                 kInputValues, "TfLiteInterpreterGetInputTensor returned null"},
                      RunFailure{"CopyStatus", [](auto& s) { s.copy_status = 1; }, kInputValues,
                                 "TfLiteTensorCopyFromBuffer failed: 1"},
                      RunFailure{"CopyOtherStatus", [](auto& s) { s.copy_status = 3; }, kInputValues,
                                 "TfLiteTensorCopyFromBuffer failed: 3"},
                      RunFailure{"InputOneValueShort", [](auto&) {}, kInputValues - 1,
                                 "TfLiteTensorCopyFromBuffer failed: 1"},
                      RunFailure{"InvokeStatus", [](auto& s) { s.invoke_status = 1; }, kInputValues,
                                 "TfLiteInterpreterInvoke failed: 1"},
                      RunFailure{"InvokeOtherStatus", [](auto& s) { s.invoke_status = 2; }, kInputValues,
                                 "TfLiteInterpreterInvoke failed: 2"},
                      RunFailure{"OutputTensorMissing", [](auto& s) { s.output_tensor_missing = true; },
                                 kInputValues, "TfLiteInterpreterGetOutputTensor returned null"},
                      RunFailure{"DataNull", [](auto& s) { s.output_data_null = true; }, kInputValues,
                                 "TfLiteTensorData returned null"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutputSize {
    std::size_t byte_size;
    std::size_t output_len;  // the byte size over 4, the remainder dropped
};

class NativePredictorOutputLength : public NativePredictorTest,
                                    public ::testing::WithParamInterface<OutputSize> {};

TEST_P(NativePredictorOutputLength, IsTheOutputByteSizeInWholeFloats) {
    const auto [byte_size, output_len] = GetParam();
    state().script.output_byte_size = byte_size;
    // Three scripted values; where output_len is larger, the fake's remaining values read as zero.
    state().script.outputs = {7.0f, 8.0f, 9.0f};

    auto predictor = create();
    ASSERT_TRUE(predictor.ok()) << predictor.error();
    EXPECT_EQ(logs_.messages(core::Level::Info, kTarget),
              std::vector<std::string>{"  tflitec: model loaded, output_len=" + std::to_string(output_len)});

    auto outputs = (*predictor)->run(ramp(kInputValues));
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    std::vector<float> expected{7.0f, 8.0f, 9.0f, 0.0f, 0.0f};
    expected.resize(output_len);
    EXPECT_EQ(values_of(*outputs), expected);
}

// 11 bytes give 2 whole floats and 3 give none; 0 bytes are accepted and yield an empty output.
INSTANTIATE_TEST_SUITE_P(Sizes, NativePredictorOutputLength,
                         ::testing::Values(OutputSize{8, 2}, OutputSize{11, 2}, OutputSize{3, 0},
                                           OutputSize{0, 0}, OutputSize{20, 5}));

}  // namespace
}  // namespace tolvo_sdk::algo::tflite
