/*
 * Tests the meditation estimator against a fake predictor that records each input it is given and
 * answers with preset outputs or an error. The fixture shares that fake's state and a set of
 * sample rings with the estimator, so a test fills the rings, picks a write index, calls infer for
 * a device and then checks both what reached the model and the scores returned. The cases cover
 * filter mode names and numbers, how outputs are clamped into scores and blended, which channels
 * are taken and in what time order, each filter mode against a reference, the failure texts, and
 * per-device smoothing over a window that can be rebuilt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algo/meditation/meditation.hpp"
#include "algo/meditation/filters.hpp"
#include "algo/meditation/vimbel_filter.hpp"

namespace tolvo_sdk::algo {
namespace {

// What the fake back end saw and what it answers; shared between the test and the
// estimator that owns the predictor.
struct FakeModel {
    // A copy of the most recent input, set even when the run then fails.
    std::vector<float> last_input;
    std::vector<float> outputs = {0.5f, 0.5f};
    // When set, every run fails with this text instead of returning outputs.
    std::optional<std::string> error;
    // Counts every run call, failed or not, so a test can show the model was never reached.
    int runs = 0;
};

class FakePredictor : public Predictor {
public:
    // The model state is shared, so the test still reads and changes it after the estimator takes
    // ownership of this predictor.
    explicit FakePredictor(std::shared_ptr<FakeModel> model) : model_(std::move(model)) {}

    // Records the input and the count before checking the error, then returns a span over
    // model->outputs, which stays valid only until the test assigns new outputs.
    core::Result<std::span<const float>, std::string> run(std::span<const float> input) override {
        ++model_->runs;
        model_->last_input.assign(input.begin(), input.end());
        if (model_->error) return core::Err{*model_->error};
        return std::span<const float>(model_->outputs);
    }

private:
    std::shared_ptr<FakeModel> model_;
};

class MeditationEstimatorTest : public ::testing::Test {
protected:
    // Defaults to Disabled, so the ring samples reach the model unfiltered and the score tests see
    // no filtering.
    MeditationEstimator make_estimator(MeditationFilterMode mode = MeditationFilterMode::Disabled) {
        return MeditationEstimator(std::make_unique<FakePredictor>(model), SmoothingWindow{}, mode);
    }

    // Runs one inference for `device` with the model answering `outputs`.
    core::Result<MeditationScores, std::string> infer(MeditationEstimator& estimator,
                                                      std::vector<float> outputs,
                                                      const std::string& device = "dev") {
        model->outputs = std::move(outputs);
        // Write index 0 means the oldest sample sits in slot 0, so the rings are read in slot
        // order.
        return estimator.infer(device, *rings, 0);
    }

    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::unique_ptr<MeditationRings> rings = std::make_unique<MeditationRings>();
};

TEST(MeditationFilterModeNames, NamesAndNumbers) {
    const std::vector<std::pair<MeditationFilterMode, std::string_view>> modes = {
        {MeditationFilterMode::Disabled, "Disabled"},
        {MeditationFilterMode::Vimbel, "Vimbel"},
        {MeditationFilterMode::SosFiltFilt, "SosFiltFilt"},
    };
    // The list is in number order, so its index is the mode's number: 0 Disabled, 1 Vimbel, 2
    // SosFiltFilt.
    for (std::uint32_t number = 0; number < modes.size(); ++number) {
        EXPECT_EQ(meditation_filter_mode_from_number(number), modes[number].first);
        EXPECT_EQ(meditation_filter_mode_name(modes[number].first), modes[number].second);
    }
    // Numbers past the last mode, up to the largest uint32, give no mode.
    EXPECT_EQ(meditation_filter_mode_from_number(3), std::nullopt);
    EXPECT_EQ(meditation_filter_mode_from_number(0xFFFFFFFF), std::nullopt);
}

struct ScoreCase {
    float output;
    float expected;
};

TEST(ModelOutputScore, LimitsToZeroToOneThenScales) {
    const float inf = std::numeric_limits<float>::infinity();
    // Each output is limited to 0 to 1 and then multiplied by 100, so -0.25 and -inf give 0 and
    // 1.5 and inf give 100.
    const std::vector<ScoreCase> cases = {
        {0.5f, 50.0f},  {0.123f, 0.123f * 100.0f},
        {0.0f, 0.0f},   {1.0f, 100.0f},
        {-0.25f, 0.0f}, {1.5f, 100.0f},
        {-inf, 0.0f},   {inf, 100.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(model_output_score(c.output), c.expected) << c.output;
    // NaN is not limited: it passes through as NaN.
    EXPECT_TRUE(std::isnan(model_output_score(std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(MeditationEstimatorTest, FirstInferenceOfHalfAndOneAndAHalf) {
    auto estimator = make_estimator();
    // 0.5 gives calmness 50, 1.5 is limited to awareness 100, and meditation is 0.8 * 50 + 0.2 *
    // 100 = 40 + 20 = 60.
    const auto scores = infer(estimator, {0.5f, 1.5f});
    ASSERT_TRUE(scores.ok()) << scores.error();
    EXPECT_EQ(scores->calmness, 50.0f);
    EXPECT_EQ(scores->awareness, 100.0f);
    EXPECT_EQ(scores->meditation, 60.0f);
}

TEST_F(MeditationEstimatorTest, BlendsProductsFirstIn32Bits) {
    auto estimator = make_estimator();
    // The third output is ignored; only the first two feed the scores.
    const auto scores = infer(estimator, {0.337f, 0.911f, 0.2f});
    ASSERT_TRUE(scores.ok());
    const float calmness = 0.337f * 100.0f;
    const float awareness = 0.911f * 100.0f;
    const float calmness_part = 0.8f * calmness;
    const float awareness_part = 0.2f * awareness;
    EXPECT_EQ(scores->calmness, calmness);
    EXPECT_EQ(scores->awareness, awareness);
    // The expected value forms each product in float before adding, so the check holds only if the
    // estimator rounds the same way.
    EXPECT_EQ(scores->meditation, calmness_part + awareness_part);
}

TEST_F(MeditationEstimatorTest, NanOutputPassesThroughToTheScores) {
    auto estimator = make_estimator();
    const auto scores = infer(estimator, {std::numeric_limits<float>::quiet_NaN(), 0.5f});
    ASSERT_TRUE(scores.ok());
    EXPECT_TRUE(std::isnan(scores->calmness));
    EXPECT_EQ(scores->awareness, 50.0f);
    // A NaN calmness makes the blended meditation NaN as well, while awareness is unaffected.
    EXPECT_TRUE(std::isnan(scores->meditation));
}

// Ring k holds 10000 k + i at slot i; with the write index at 1000 the oldest sample
// sits in slot 1000.
TEST_F(MeditationEstimatorTest, InputIsChannelsSixTwoZeroInTimeOrderInterleaved) {
    for (std::size_t k = 0; k < kMeditationRingCount; ++k)
        for (std::size_t i = 0; i < kMeditationSamples; ++i)
            (*rings)[k][i] = static_cast<float>(10000 * k + i);
    auto estimator = make_estimator();
    // Time step t reads slot (1000 + t) % 1280, so t = 0 is slot 1000 and t = 280 wraps round to
    // slot 0.
    ASSERT_TRUE(estimator.infer("dev", *rings, 1000).ok());
    ASSERT_EQ(model->last_input.size(), 3840u);
    // Column j of the interleaved input comes from ring channels[j], so column 0 holds ring 6.
    const std::size_t channels[] = {6, 2, 0};
    for (std::size_t t = 0; t < kMeditationSamples; ++t)
        for (std::size_t j = 0; j < 3; ++j)
            ASSERT_EQ(model->last_input[t * 3 + j],
                      static_cast<float>(10000 * channels[j] + (1000 + t) % kMeditationSamples))
                << "t " << t << " j " << j;
}

struct ModeCase {
    MeditationFilterMode mode;
    std::function<std::vector<float>(const std::vector<float>&)> reference;
};

// Widens the channel to double, runs it through the bandpass then the bandstop filter, each with
// scratch of the size the filter asks for, and narrows the result back to float.
std::vector<float> zero_phase_reference(const std::vector<float>& channel) {
    std::vector<double> wide(channel.begin(), channel.end());
    for (const auto* filter : {&meditation_bandpass_filter(), &meditation_bandstop_filter()}) {
        std::vector<double> scratch(filter->scratch_size(wide.size()));
        std::vector<double> out(wide.size());
        filter->apply(wide, out, scratch);
        wide = out;
    }
    return {wide.begin(), wide.end()};
}

// Each mode filters every selected channel afresh, oldest sample first.
TEST_F(MeditationEstimatorTest, EachModeFiltersEachSelectedChannel) {
    // A fixed seed keeps the noise, and so each filter's expected output, the same from run to
    // run.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 30.0f);
    for (auto& ring : *rings)
        for (auto& sample : ring) sample = noise(rng);
    // 517 puts the oldest sample mid-ring, so each channel must be read across the wrap.
    const std::size_t write_index = 517;
    const std::vector<ModeCase> cases = {
        {MeditationFilterMode::Disabled, [](const std::vector<float>& x) { return x; }},
        {MeditationFilterMode::Vimbel,
         [](const std::vector<float>& x) {
             std::vector<float> y(x.size());
             VimbelFilter::filter(x, y);
             return y;
         }},
        {MeditationFilterMode::SosFiltFilt, zero_phase_reference},
    };
    auto estimator = make_estimator(MeditationFilterMode::Disabled);
    for (const auto& c : cases) {
        estimator.set_filter_mode(c.mode);
        // Twice: nothing of one inference's filtering may leak into the next.
        for (int repeat = 0; repeat < 2; ++repeat) {
            ASSERT_TRUE(estimator.infer("dev", *rings, write_index).ok());
            const std::size_t channels[] = {6, 2, 0};
            for (std::size_t j = 0; j < 3; ++j) {
                const auto& ring = (*rings)[channels[j]];
                // Slots 517 to 1279 and then 0 to 516 give the channel oldest first, the order the
                // filters see.
                std::vector<float> ordered(ring.begin() + write_index, ring.end());
                ordered.insert(ordered.end(), ring.begin(), ring.begin() + write_index);
                const auto expected = c.reference(ordered);
                for (std::size_t t = 0; t < kMeditationSamples; ++t)
                    ASSERT_EQ(model->last_input[t * 3 + j], expected[t])
                        << meditation_filter_mode_name(c.mode) << " channel " << channels[j] << " t " << t;
            }
        }
    }
}

TEST_F(MeditationEstimatorTest, StartsInTheModeGivenAtConstruction) {
    // Without a mode the estimator starts in Vimbel.
    EXPECT_EQ(MeditationEstimator(std::make_unique<FakePredictor>(model)).filter_mode(),
              MeditationFilterMode::Vimbel);
    EXPECT_EQ(make_estimator(MeditationFilterMode::SosFiltFilt).filter_mode(),
              MeditationFilterMode::SosFiltFilt);
    // A null predictor is refused at construction with std::invalid_argument.
    EXPECT_THROW(MeditationEstimator(nullptr), std::invalid_argument);
}

TEST_F(MeditationEstimatorTest, ShortOutputFailsWithItsLength) {
    auto estimator = make_estimator();
    // Outputs of 0 and 1 values both fail, and the text gives the length.
    for (const std::size_t length : {0u, 1u}) {
        const auto result = infer(estimator, std::vector<float>(length, 0.5f));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "meditation model output too short: " + std::to_string(length));
    }
}

TEST_F(MeditationEstimatorTest, BackEndErrorTextIsTheFailure) {
    auto estimator = make_estimator();
    model->error = "TfLiteInterpreterInvoke failed: 1";
    const auto result = estimator.infer("dev", *rings, 0);
    ASSERT_FALSE(result.ok());
    // The back end's text is returned unchanged as the failure.
    EXPECT_EQ(result.error(), "TfLiteInterpreterInvoke failed: 1");
}

TEST_F(MeditationEstimatorTest, WriteIndexOutsideTheRingsFailsWithoutRunningTheModel) {
    auto estimator = make_estimator();
    // 1280 equals kMeditationSamples, one past the last slot; it is refused before the model runs,
    // so runs stays 0.
    const auto result = estimator.infer("dev", *rings, kMeditationSamples);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "meditation ring write index out of range: 1280");
    EXPECT_EQ(model->runs, 0);
}

TEST_F(MeditationEstimatorTest, FailedInferencesLeaveTheSmoothersAsTheyWere) {
    auto estimator = make_estimator();
    // This success and the one at the end are the only results the smoothers should see.
    ASSERT_TRUE(infer(estimator, {0.1f, 0.6f}).ok());
    ASSERT_FALSE(infer(estimator, {0.9f}).ok());
    model->error = "TfLiteTensorData returned null";
    ASSERT_FALSE(infer(estimator, {0.9f, 0.9f}).ok());
    model->error.reset();
    const auto scores = infer(estimator, {0.3f, 0.2f});
    ASSERT_TRUE(scores.ok());
    // The failed runs add nothing: calmness is (10 + 30) / 2 = 20 and awareness (60 + 20) / 2 =
    // 40.
    EXPECT_EQ(scores->calmness, (0.1f * 100.0f + 0.3f * 100.0f) / 2.0f);
    EXPECT_EQ(scores->awareness, (0.6f * 100.0f + 0.2f * 100.0f) / 2.0f);
}

TEST_F(MeditationEstimatorTest, EachDeviceHasItsOwnSmoothers) {
    auto estimator = make_estimator();
    ASSERT_TRUE(infer(estimator, {0.25f, 0.25f}, "A").ok());
    // B's first result is its own 75, not averaged with A's 25.
    const auto b = infer(estimator, {0.75f, 0.5f}, "B");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->calmness, 75.0f);
    const auto a = infer(estimator, {0.5f, 0.5f}, "A");
    ASSERT_TRUE(a.ok());
    // A averages only its own results: (25 + 50) / 2 = 37.5.
    EXPECT_EQ(a->calmness, (25.0f + 50.0f) / 2.0f);
}

TEST_F(MeditationEstimatorTest, EleventhInferenceAveragesResultsTwoToEleven) {
    auto estimator = make_estimator();
    std::optional<MeditationScores> last;
    float expected_sum = 0.0f;
    for (int i = 1; i <= 11; ++i) {
        // Results 2 to 11 score 6.25 times 2 to 11, which sum to 65 * 6.25 = 406.25, so a window
        // of 10 gives 40.625 once result 1 has dropped out.
        const float output = static_cast<float>(i) / 16.0f;  // scores i * 6.25, exact in float
        auto scores = infer(estimator, {output, output});
        ASSERT_TRUE(scores.ok());
        last = *scores;
        if (i >= 2) expected_sum += output * 100.0f;
    }
    EXPECT_EQ(last->calmness, expected_sum / 10.0f);
}

TEST_F(MeditationEstimatorTest, RebuildingTheSmoothersClearsEveryDevicesHistory) {
    auto estimator = make_estimator();
    ASSERT_TRUE(infer(estimator, {0.25f, 0.25f}, "A").ok());
    ASSERT_TRUE(infer(estimator, {0.25f, 0.25f}, "B").ok());
    // Rebuilding clears every device, so A and B each start again from their next result alone.
    ASSERT_TRUE(estimator.build_meditation_smoothers(10).ok());
    EXPECT_EQ(infer(estimator, {0.625f, 0.625f}, "A")->calmness, 62.5f);
    EXPECT_EQ(infer(estimator, {0.375f, 0.375f}, "B")->calmness, 37.5f);

    ASSERT_TRUE(estimator.build_meditation_smoothers(2).ok());
    EXPECT_EQ(estimator.smoothing_window().size(), 2u);
    // With a window of 2, the next result pushes out the 25 and averages 50 with 75.
    for (const float output : {0.25f, 0.5f}) ASSERT_TRUE(infer(estimator, {output, output}, "A").ok());
    EXPECT_EQ(infer(estimator, {0.75f, 0.75f}, "A")->calmness, (50.0f + 75.0f) / 2.0f);
}

TEST_F(MeditationEstimatorTest, InvalidWindowChangesNothing) {
    auto estimator = make_estimator();
    ASSERT_TRUE(infer(estimator, {0.25f, 0.25f}).ok());
    // 0 and 3601 lie just outside 1 to 3600 and are both refused.
    for (const std::uint64_t window : {0u, 3601u}) {
        const auto result = estimator.build_meditation_smoothers(window);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Meditation smoothing window size must be between 1 and 3600 (got " +
                                      std::to_string(window) + ")");
    }
    EXPECT_EQ(estimator.smoothing_window().size(), 10u);
    // The window is still 10 and the earlier 25 still counts, so the history survived the refused
    // rebuilds.
    EXPECT_EQ(infer(estimator, {0.5f, 0.5f})->calmness, (25.0f + 50.0f) / 2.0f);
}

}  // namespace
}  // namespace tolvo_sdk::algo
