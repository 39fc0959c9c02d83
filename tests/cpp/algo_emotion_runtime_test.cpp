/*
 * Runs `EmotionRuntime` end to end on synthetic EEG windows. A gain on channel 0 picks which leaf
 * two one-tree forests over feature 50 reach, so every window has a known valence and arousal. The
 * quality references are opened so wide that only a NaN sample is rejected. The tests follow each
 * device's history of accepted estimates, its run of consecutive rejections, what a failed
 * inference leaves behind, the log lines written, and the error texts of `EmotionModelError`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "algo/emotion/runtime.hpp"
#include "log_capture.hpp"

namespace tolvo_sdk::algo {
namespace {

using core::Level;

// An EEG-like window: rhythms in each band and noise, channel 0 scaled by `gain`.
EmotionWindow eeg_window(float gain = 1.0f, unsigned seed = 7) {
    // A fixed seed makes each gain's window repeatable, so feature 50 lands at the same place in
    // the forest every run.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    const float frequencies[] = {2.5f, 6.0f, 10.0f, 20.0f, 38.0f};
    EmotionWindow window{};
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        for (std::size_t i = 0; i < kEmotionWindowSamples; ++i) {
            float x = noise(rng);
            for (const float f : frequencies)
                x += 8.0f * std::sin(2.0f * std::numbers::pi_v<float> * f * static_cast<float>(i) / 256.0f +
                                     static_cast<float>(c));
            // Channel-major layout: sample i of channel c is at c·kEmotionWindowSamples + i; each
            // channel's phase is shifted by c and offset by 40.
            window[c * kEmotionWindowSamples + i] = (c == 0 ? gain : 1.0f) * x + 40.0f;
        }
    }
    return window;
}

EmotionWindow nan_window() {
    auto window = eeg_window();
    // One NaN, channel 3 sample 100, is enough to trip the non-finite check.
    window[3 * kEmotionWindowSamples + 100] = std::numeric_limits<float>::quiet_NaN();
    return window;
}

// Gains whose windows put channel 0's Hjorth activity (feature 50) two decades apart.
constexpr float kGains[] = {1.0f, 10.0f, 100.0f, 1000.0f};
// Valences rise and arousals fall with gain, so a swapped valence and arousal would show.
constexpr float kValences[] = {0.2f, 0.4f, 0.6f, 0.8f};
constexpr float kArousals[] = {0.8f, 0.6f, 0.4f, 0.2f};

ForestNode leaf(float value) {
    return {value, kLeafFeature, 0, 0};
}

// One tree over feature 50 mapping the four gains to `values`; `broken_top` makes the
// highest gain's branch point at itself.
EmotionForest activity_forest(const float (&values)[4], bool broken_top = false) {
    EmotionFeatureExtractor extractor;
    // The base is feature 50 of the gain-1 window, narrowed to float as the forest compares in
    // float.
    const auto base = static_cast<float>(extractor.extract(eeg_window())[50]);
    // Thresholds at base+1, +3 and +5 fall between the four gains' values. With feature 50 two
    // apart per gain step, gain 10 gives about base+2, which is above base+1 and at most base+3,
    // and so reaches leaf values[1].
    std::vector<ForestNode> nodes = {
        {base + 3.0f, 50, 1, 2}, {base + 1.0f, 50, 3, 4}, {base + 5.0f, 50, 5, 6}, leaf(values[0]),
        leaf(values[1]),         leaf(values[2]),         leaf(values[3]),
    };
    // Node 2's right child becomes node 2 itself, so only gain 1000 (about base+6) loops, while
    // gain 100 still reaches values[2].
    if (broken_top) nodes[2] = {base + 5.0f, 50, 5, 2};
    return EmotionForest(std::move(nodes), {7});
}

EmotionQcParams open_references() {
    EmotionQcParams qc;
    qc.broad_scale.fill(1.0);
    qc.mobility_scale.fill(1.0);
    // Unit scales with 1e30 thresholds keep the z and gamma checks from ever firing.
    qc.z_threshold = 1e30;
    qc.gamma_ratio_threshold = 1e30;
    return qc;
}

EmotionRuntime make_runtime(bool broken_top = false) {
    EmotionForestModel model;
    model.qc = open_references();
    model.valence = activity_forest(kValences, broken_top);
    model.arousal = activity_forest(kArousals);
    auto runtime = EmotionRuntime::create(std::move(model));
    EXPECT_TRUE(runtime.ok());
    return std::move(runtime).value();
}

// The reported arithmetic: the 32-bit median of the values, times 100.
float median_times_100(std::vector<float> values) {
    // Sorting and averaging in float mirror the reported value, so the test can compare exactly.
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    const float median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5f;
    return median * 100.0f;
}

EmotionEstimate expect_estimate(const std::optional<EmotionOutcome>& outcome) {
    // On a wrong outcome this records a failure and returns -1 values, which no check expects.
    EXPECT_TRUE(outcome && std::holds_alternative<EmotionEstimate>(*outcome));
    return outcome && std::holds_alternative<EmotionEstimate>(*outcome) ? std::get<EmotionEstimate>(*outcome)
                                                                        : EmotionEstimate{-1.0f, -1.0f};
}

EmotionRejection expect_rejection(const std::optional<EmotionOutcome>& outcome) {
    EXPECT_TRUE(outcome && std::holds_alternative<EmotionRejection>(*outcome));
    return outcome && std::holds_alternative<EmotionRejection>(*outcome)
               ? std::get<EmotionRejection>(*outcome)
               : EmotionRejection{0, 0, false};
}

TEST(EmotionRuntime, ReportsTheMedianOfTheLastFiveAcceptedWindows) {
    auto runtime = make_runtime();
    const std::size_t levels[] = {0, 1, 2, 3, 3, 3, 0};
    // Six held values would give 70 at the sixth window.
    const float rounded[] = {20, 30, 40, 50, 60, 80, 80};
    // At the sixth window the last five levels are 1, 2, 3, 3, 3, giving valences .4, .6, .8, .8,
    // .8 and median .8; at the seventh, .6, .8, .8, .8, .2 also gives .8.
    std::vector<float> valences, arousals;
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        const auto level = levels[i];
        const auto estimate =
            expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[level])));
        valences.push_back(kValences[level]);
        arousals.push_back(kArousals[level]);
        // Drops the oldest value so the reference keeps five, as the runtime must.
        if (valences.size() > 5) valences.erase(valences.begin()), arousals.erase(arousals.begin());
        EXPECT_EQ(estimate.valence, median_times_100(valences)) << valences.size();
        EXPECT_EQ(estimate.arousal, median_times_100(arousals)) << arousals.size();
        // EXPECT_FLOAT_EQ because, for example, 0.2f × 100 need not be exactly 20.
        EXPECT_FLOAT_EQ(estimate.valence, rounded[i]);
    }
    EXPECT_EQ(runtime.device_state("AA")->history.size(), 5u);
}

TEST(EmotionRuntime, ThreeRejectionsInARowDropTheHistory) {
    auto& logs = testing::capture_logs();
    auto runtime = make_runtime();
    expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[0])));
    expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[1])));

    // The streak counts 1 to 4, turns unavailable from the third, and only then empties the
    // two-entry history.
    for (std::uint32_t n = 1; n <= 4; ++n) {
        const auto rejection = expect_rejection(runtime.process_emotion_window("AA", nan_window()));
        EXPECT_EQ(rejection.reason_mask, 0x1u);
        EXPECT_EQ(rejection.consecutive_rejections, n);
        EXPECT_EQ(rejection.unavailable, n >= 3);
        EXPECT_EQ(runtime.device_state("AA")->history.size(), n >= 3 ? 0u : 2u);
    }
    const auto estimate = expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[2])));
    // With the history emptied, the next estimate is this window's value alone.
    EXPECT_EQ(estimate.valence, 0.6f * 100.0f);
    EXPECT_EQ(runtime.device_state("AA")->consecutive_rejections, 0u);

    const auto warnings = logs.messages(Level::Warn, "tolvo_sdk::algo::engine");
    // Four rejections give four warnings; the two accepted windows before and the one after give
    // three debug lines.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0],
              "Emotion QC rejected 'AA': [NonFiniteOrFlat] (mask=0x01, consecutive=1, unavailable=false)");
    EXPECT_EQ(warnings[2],
              "Emotion QC rejected 'AA': [NonFiniteOrFlat] (mask=0x01, consecutive=3, unavailable=true)");
    const auto debug = logs.messages(Level::Debug, "tolvo_sdk::algo::engine");
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0], "Emotion accepted 'AA': valence=20.00, arousal=80.00");
    EXPECT_EQ(debug[2], "Emotion accepted 'AA': valence=60.00, arousal=40.00");
}

TEST(EmotionRuntime, TwoRejectionsKeepTheHistory) {
    auto runtime = make_runtime();
    expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[0])));
    expect_rejection(runtime.process_emotion_window("AA", nan_window()));
    expect_rejection(runtime.process_emotion_window("AA", nan_window()));
    // Two rejections keep gain 1's 0.2, so the median is of 0.2 and 0.6.
    const auto estimate = expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[2])));
    EXPECT_EQ(estimate.valence, median_times_100({0.2f, 0.6f}));
}

TEST(EmotionRuntime, FailedInferenceLeavesTheDeviceAsItWas) {
    auto& logs = testing::capture_logs();
    auto runtime = make_runtime(/*broken_top=*/true);
    expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[0])));
    expect_rejection(runtime.process_emotion_window("AA", nan_window()));

    // A forest error yields no outcome at all, not a rejection, and leaves streak 1 and the one
    // history entry untouched.
    EXPECT_FALSE(runtime.process_emotion_window("AA", eeg_window(kGains[3])).has_value());
    EXPECT_EQ(runtime.device_state("AA")->consecutive_rejections, 1u);
    EXPECT_EQ(runtime.device_state("AA")->history.size(), 1u);
    EXPECT_EQ(logs.messages(Level::Warn).back(),
              "Emotion inference failed for 'AA': invalid forest structure: tree traversal exceeded its node "
              "count");

    // The next rejection counts 2, so the failed call neither reset nor advanced the streak.
    EXPECT_EQ(expect_rejection(runtime.process_emotion_window("AA", nan_window())).consecutive_rejections,
              2u);
}

TEST(EmotionRuntime, DevicesKeepTheirOwnStreaksAndHistories) {
    auto runtime = make_runtime();
    // A device has no state until its first window.
    EXPECT_EQ(runtime.device_state("AA"), nullptr);
    expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[3])));
    expect_rejection(runtime.process_emotion_window("BB", nan_window()));
    expect_rejection(runtime.process_emotion_window("BB", nan_window()));
    EXPECT_EQ(runtime.device_state("AA")->consecutive_rejections, 0u);
    // BB kept no history through its rejections, so its first estimate is 0.2 alone, while AA's
    // median is of its 0.8 and 0.2.
    EXPECT_EQ(expect_estimate(runtime.process_emotion_window("BB", eeg_window(kGains[0]))).valence,
              0.2f * 100.0f);
    EXPECT_EQ(expect_estimate(runtime.process_emotion_window("AA", eeg_window(kGains[0]))).valence,
              median_times_100({0.8f, 0.2f}));
}

TEST(EmotionRuntime, NeedsQualityControlReferences) {
    EmotionForestModel model;
    // A V1 model with no quality-control references set must be refused by `create`.
    model.version = EmotionModelVersion::V1;
    model.valence = EmotionForest({leaf(0.5f)}, {1});
    model.arousal = EmotionForest({leaf(0.5f)}, {1});
    const auto runtime = EmotionRuntime::create(std::move(model));
    ASSERT_FALSE(runtime.ok());
    EXPECT_EQ(runtime.error().to_string(), "emotion model does not contain V2 quality-control parameters");
}

TEST(EmotionModelError, DisplayTexts) {
    using E = EmotionModelError;
    const std::pair<E, const char*> cases[] = {
        {E{E::Truncated{"node count"}}, "forest data is truncated while reading node count"},
        {E{E::BadMagic{{1, 2, 3, 4, 5, 6, 7, 255}}}, "invalid forest magic: [1, 2, 3, 4, 5, 6, 7, 255]"},
        {E{E::HeaderTooLarge{1048577}}, "forest header is too large: 1048577 bytes"},
        {E{E::BadHeaderJson{"missing field `fs`"}}, "invalid forest header JSON: missing field `fs`"},
        {E{E::Unsupported{"missing tree count for valence"}},
         "unsupported forest contract: missing tree count for valence"},
        {E{E::BadStructure{"forest contains no trees"}},
         "invalid forest structure: forest contains no trees"},
        {E{E::InfiniteFeature{12, -std::numeric_limits<float>::infinity()}}, "feature 12 is infinite: -inf"},
        {E{E::TrailingBytes{3}}, "forest contains 3 trailing byte(s)"},
        {E{E::Io{"Permission denied (os error 13)"}},
         "failed to read forest model: Permission denied (os error 13)"},
        {E{E::MissingQc{}}, "emotion model does not contain V2 quality-control parameters"},
    };
    // Both `to_string` and the fmt formatter must give the same text for every variant.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text);
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

}  // namespace
}  // namespace tolvo_sdk::algo
