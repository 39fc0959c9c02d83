/*
 * Tests the heart-rate-variability stress score and its blend with a meditation score. The
 * estimator takes reports of RR intervals with a confidence, and a report below the confidence
 * gate is ignored whole. Each interval must lie in 400 to 1500 and, once five are held, near the
 * mean of the five most recent; accepted ones fill a 40-entry ring that wraps in place. Once the
 * ring is full, a report with an accepted interval yields a score from the ring's sample standard
 * deviation, and five rejected jumps in a row restart the ring from them. The reference functions
 * restate that float arithmetic so results can compare exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "algo/stress/stress.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kRing = HrvStressEstimator::kRingLength;
constexpr std::uint32_t kGood = 90;  // a confidence above the default gate

// ---- The score's arithmetic restated: 32-bit float, entries summed in ring order.

float reference_sdnn(const std::array<float, kRing>& ring) {
    // Summed strictly left to right in ring slot order, as float, because the estimator's result
    // is compared bit for bit.
    float sum = 0.0f;
    for (std::size_t i = 0; i < kRing; ++i) sum = sum + ring[i];
    // 40 and 39 are kRing and kRing - 1: the divisor of the mean and the divisor of the sample
    // variance.
    const float mean = sum / 40.0f;
    float squares = 0.0f;
    for (std::size_t i = 0; i < kRing; ++i) squares = squares + (ring[i] - mean) * (ring[i] - mean);
    return std::sqrt(squares / 39.0f);
}

float reference_score(const std::array<float, kRing>& ring) {
    // A constant ring has sdnn 0 and gives 118·e^0.9 - 18, about 272, which clamps to 100; an sdnn
    // above about 60 drives the score below 0, which clamps to 0.
    float score = 118.0f * std::exp(0.045f * (20.0f - reference_sdnn(ring))) - 18.0f;
    score = std::max(score, 0.0f);
    return std::min(score, 100.0f);
}

float reference_blend(float score, std::optional<float> m) {
    // Absent, NaN or out-of-range meditation leaves the score as it is; infinities fail the range
    // test too.
    if (!m || std::isnan(*m) || *m < 0.0f || *m > 100.0f) return score;
    // Below 50 the score moves toward 100 by up to 60% of the gap, and above 50 toward 0 by up to
    // 60% of itself; at 50 both shifts are zero.
    if (*m < 50.0f)
        score = score + 0.6f * (100.0f - score) * (50.0f - *m) / 50.0f;
    else
        score = score - 0.6f * score * (*m - 50.0f) / 50.0f;
    return std::min(std::max(score, 0.0f), 100.0f);
}

std::array<float, kRing> as_ring(const std::vector<std::uint32_t>& intervals) {
    std::array<float, kRing> ring{};
    // at() throws if fewer than 40 intervals are given.
    for (std::size_t i = 0; i < kRing; ++i) ring[i] = static_cast<float>(intervals.at(i));
    return ring;
}

std::vector<std::uint32_t> alternating_800_850() {
    std::vector<std::uint32_t> v;
    // The mean is 825 and each entry lies 25 away, so the squares total 25000, over 39 that is
    // about 641, and sdnn is about 25.318.
    for (std::size_t i = 0; i < kRing; ++i) v.push_back(i % 2 == 0 ? 800 : 850);
    return v;
}

std::optional<float> feed_one(HrvStressEstimator& estimator, std::uint32_t rr,
                              std::uint32_t confidence = kGood) {
    const std::uint32_t list[] = {rr};
    // A report of one interval at the given confidence, kGood unless stated.
    return estimator.process_rr_intervals(list, confidence);
}

// Feeds one interval per report; returns the last result.
std::optional<float> feed_each(HrvStressEstimator& estimator, const std::vector<std::uint32_t>& intervals) {
    std::optional<float> last;
    for (const auto rr : intervals) last = feed_one(estimator, rr);
    return last;
}

// Returns a copy, so tests can compare a whole estimator's state with ==.
HrvStressEstimator filled_with(const std::vector<std::uint32_t>& intervals) {
    HrvStressEstimator estimator;
    feed_each(estimator, intervals);
    return estimator;
}

// ---- Warm-up and the score

TEST(HrvStressEstimator, NoScoreBeforeTheFortiethAcceptedInterval) {
    HrvStressEstimator estimator;
    const auto intervals = alternating_800_850();
    // Intervals 0 to 38 are each held but give no score.
    for (std::size_t i = 0; i + 1 < kRing; ++i) {
        EXPECT_EQ(feed_one(estimator, intervals[i]), std::nullopt) << "interval " << i;
        EXPECT_EQ(estimator.held(), i + 1);
    }
    EXPECT_FALSE(estimator.full());
    // The fortieth fills the ring and gives the first score: 118·e^(0.045·(20 - 25.318)) - 18,
    // about 74.884.
    const auto score = feed_one(estimator, intervals.back());
    ASSERT_TRUE(score.has_value());
    EXPECT_TRUE(estimator.full());
    EXPECT_EQ(*score, reference_score(as_ring(intervals)));
    EXPECT_NEAR(reference_sdnn(as_ring(intervals)), 25.318f, 1e-3f);
    EXPECT_NEAR(*score, 74.884f, 1e-3f);
}

struct RingShape {
    const char* name;
    std::vector<std::uint32_t> intervals;  // 40, each passing the jump check
    std::optional<float> clamped_to;
};

std::vector<std::uint32_t> ramp(std::uint32_t first, std::uint32_t step) {
    std::vector<std::uint32_t> v;
    // Each new value is 75 at most above the mean of the five before it, and with a step of 25 it
    // passes the jump check.
    for (std::uint32_t i = 0; i < kRing; ++i) v.push_back(first + i * step);
    return v;
}

class RingShapes : public ::testing::TestWithParam<RingShape> {};

TEST_P(RingShapes, ScoreIsTheArithmeticOfTheFullRing) {
    const auto& shape = GetParam();
    HrvStressEstimator estimator;
    const auto score = feed_each(estimator, shape.intervals);
    ASSERT_TRUE(score.has_value());
    EXPECT_EQ(*score, reference_score(as_ring(shape.intervals)));
    if (shape.clamped_to) {
        EXPECT_EQ(*score, *shape.clamped_to);
    }
}

// ramp(500, 25) spans 500 to 1475 with sdnn about 292, which clamps the score to 0; 400 to 439 and
// 1461 to 1500 touch the two ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(Shapes, RingShapes,
                         ::testing::Values(RingShape{"constant_is_clamped_to_100",
                                                     std::vector<std::uint32_t>(kRing, 800), 100.0f},
                                           RingShape{"alternating", alternating_800_850(), std::nullopt},
                                           RingShape{"slow_ramp", ramp(700, 3), std::nullopt},
                                           RingShape{"wide_ramp_is_clamped_to_0", ramp(500, 25), 0.0f},
                                           RingShape{"at_the_lower_end", ramp(400, 1), std::nullopt},
                                           RingShape{"up_to_the_upper_end", ramp(1461, 1), std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// A bounded random walk whose steps always pass the jump check; after the wrap the ring is
// overwritten in place, and the sums run over ring positions, not over time.
TEST(HrvStressEstimator, EveryAcceptedIntervalAfterTheWrapScoresTheRingInPlace) {
    HrvStressEstimator estimator;
    std::array<float, kRing> ring{};
    std::uint32_t state = 12345;
    std::uint32_t rr = 800;
    for (std::size_t i = 0; i < 5 * kRing; ++i) {
        // A fixed linear congruential generator gives the same walk on every run.
        state = state * 1664525u + 1013904223u;
        const auto step = static_cast<std::int32_t>(state >> 26) - 32;  // -32 to 31
        rr = static_cast<std::uint32_t>(
            std::clamp<std::int32_t>(static_cast<std::int32_t>(rr) + step, 600, 1000));
        // The test's own ring mirrors the estimator's slot for slot, since every interval is
        // accepted.
        ring[i % kRing] = static_cast<float>(rr);
        const auto score = feed_one(estimator, rr);
        // There is no score until 40 are held; from then on each accepted interval scores the
        // whole ring.
        if (i + 1 < kRing) {
            EXPECT_EQ(score, std::nullopt);
        } else {
            ASSERT_TRUE(score.has_value()) << "interval " << i;
            EXPECT_EQ(*score, reference_score(ring)) << "interval " << i;
        }
    }
}

TEST(HrvStressEstimator, AReportOfSeveralIntervalsYieldsTheScoreOfItsLastAcceptedOne) {
    auto intervals = alternating_800_850();
    auto estimator = filled_with(intervals);
    // After 810 and 840 the five most recent average 830, so 1200 is a jump, and 5000 and 399 are
    // out of range; only slots 0 and 1 change.
    const std::uint32_t report[] = {810, 840, 5000, 399, 1200};  // the last three are rejected
    const auto score = estimator.process_rr_intervals(report, kGood);
    intervals[0] = 810;
    intervals[1] = 840;
    ASSERT_TRUE(score.has_value());
    // The returned score is that of the ring after 840, the last accepted interval.
    EXPECT_EQ(*score, reference_score(as_ring(intervals)));

    // A report with no accepted interval, or with no intervals at all, gives no score and leaves
    // held() as it was.
    const auto before = estimator;
    const std::uint32_t all_rejected[] = {0, 2000, 1200};
    EXPECT_EQ(estimator.process_rr_intervals(all_rejected, kGood), std::nullopt);
    EXPECT_EQ(estimator.process_rr_intervals({}, kGood), std::nullopt);
    EXPECT_EQ(estimator.held(), before.held());
}

// ---- The gates

struct GateCase {
    const char* name;
    std::uint32_t min_confidence;
    std::uint32_t confidence;
    bool used;
};

class ConfidenceGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ConfidenceGate, ALowConfidenceReportChangesNothing) {
    const auto& c = GetParam();
    auto intervals = alternating_800_850();
    // Only 39 intervals, so the ring is one short of full before the report under test.
    intervals.pop_back();
    HrvStressEstimator estimator(c.min_confidence);
    feed_each(estimator, intervals);  // at kGood, which every gate below lets through
    const auto before = estimator;
    const std::uint32_t report[] = {850, 800};
    const auto score = estimator.process_rr_intervals(report, c.confidence);
    if (c.used) {
        // 850 completes the alternating ring and 800 overwrites its first entry with 800.
        ASSERT_TRUE(score.has_value());
        EXPECT_EQ(*score, reference_score(as_ring(alternating_800_850())));
    } else {
        EXPECT_EQ(score, std::nullopt);
        // An ignored report must leave the whole state equal, not just held().
        EXPECT_EQ(estimator, before);
    }
}

// The gate passes a confidence equal to or above the minimum: 80 passes the default, 79 and 0 do
// not, and a gate of 0 passes even 0.
INSTANTIATE_TEST_SUITE_P(
    Gates, ConfidenceGate,
    ::testing::Values(GateCase{"below_default", HrvStressEstimator::kDefaultMinConfidence, 79, false},
                      GateCase{"at_default", HrvStressEstimator::kDefaultMinConfidence, 80, true},
                      GateCase{"zero", HrvStressEstimator::kDefaultMinConfidence, 0, false},
                      GateCase{"largest", HrvStressEstimator::kDefaultMinConfidence,
                               std::numeric_limits<std::uint32_t>::max(), true},
                      GateCase{"own_gate_zero_takes_all", 0, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST(HrvStressEstimator, DefaultGateIs80) {
    // The constructor's argument replaces the default gate.
    EXPECT_EQ(HrvStressEstimator().min_confidence(), 80u);
    EXPECT_EQ(HrvStressEstimator(95).min_confidence(), 95u);
}

struct RangeCase {
    std::uint32_t rr;
    bool accepted;
};

class IntervalRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(IntervalRange, OnlyIntervalsFrom400To1500AreStored) {
    HrvStressEstimator estimator;  // empty, so no jump check applies
    feed_one(estimator, GetParam().rr);
    // A rejected interval must leave the estimator equal to a fresh one.
    if (GetParam().accepted)
        EXPECT_EQ(estimator.held(), 1u);
    else
        EXPECT_EQ(estimator, HrvStressEstimator());
}

// Both ends, 400 and 1500, are inclusive.
INSTANTIATE_TEST_SUITE_P(Ends, IntervalRange,
                         ::testing::Values(RangeCase{0, false}, RangeCase{399, false}, RangeCase{400, true},
                                           RangeCase{1500, true}, RangeCase{1501, false},
                                           RangeCase{std::numeric_limits<std::uint32_t>::max(), false}),
                         [](const auto& info) { return std::to_string(info.param.rr); });

// Older values sit in the ring too: only the 5 most recent ones form the reference.
TEST(HrvStressEstimator, JumpsAreMeasuredAgainstTheMeanOfTheFiveMostRecentIntervals) {
    // The five most recent are all 800, while all eight average 725. Because 950 and 650 are
    // accepted and 951 and 649 are not, the reference is 800, and a move of 150 either way still
    // passes.
    const std::vector<std::uint32_t> history{600, 600, 600, 800, 800, 800, 800, 800};
    struct Case {
        std::uint32_t rr;
        bool accepted;
    };
    for (const auto c : {Case{951, false}, Case{950, true}, Case{649, false}, Case{650, true}}) {
        SCOPED_TRACE(c.rr);
        auto estimator = filled_with(history);
        feed_one(estimator, c.rr);
        EXPECT_EQ(estimator.held(), history.size() + (c.accepted ? 1 : 0));
    }
}

TEST(HrvStressEstimator, TheFirstFiveIntervalsAreOnlyRangeChecked) {
    // Each of these lies far from the mean of the others, yet all five are held.
    const auto estimator = filled_with({400, 1500, 400, 1500, 400});
    EXPECT_EQ(estimator.held(), 5u);
}

// ---- Recovery from a real change of heart rate

class JumpRecovery : public ::testing::Test {
protected:
    // Each test starts from a full ring of 800s.
    HrvStressEstimator estimator = filled_with(std::vector<std::uint32_t>(kRing, 800));
};

TEST_F(JumpRecovery, FiveJumpsInARowRestartTheRingFromThem) {
    const std::vector<std::uint32_t> faster{500, 510, 490, 505, 495};
    // 500 and its neighbours lie about 300 below the mean of 800, so each is rejected, and held()
    // stays 40 for the first four.
    for (std::size_t i = 0; i + 1 < faster.size(); ++i) {
        EXPECT_EQ(feed_one(estimator, faster[i]), std::nullopt);
        EXPECT_EQ(estimator.held(), kRing);
    }
    // The fifth jump in a row replaces the ring with the five jumps, and gives no score because
    // five is short of 40.
    EXPECT_EQ(feed_one(estimator, faster.back()), std::nullopt);
    EXPECT_EQ(estimator, filled_with(faster));

    // The new rhythm is followed: 35 more intervals complete a ring of it.
    std::vector<std::uint32_t> ring = faster;
    for (std::size_t i = faster.size(); i < kRing; ++i) {
        // 500, 510 and 520 in turn stay close to the new mean and are accepted.
        const std::uint32_t rr = 500 + static_cast<std::uint32_t>(i % 3) * 10;
        ring.push_back(rr);
        const auto score = feed_one(estimator, rr);
        if (i + 1 < kRing) {
            EXPECT_EQ(score, std::nullopt);
        } else {
            ASSERT_TRUE(score.has_value());
            EXPECT_EQ(*score, reference_score(as_ring(ring)));
        }
    }
}

TEST_F(JumpRecovery, AnAcceptedIntervalEndsTheRun) {
    // The 800 is accepted and resets the run, so the four 500s after it leave the ring full.
    feed_each(estimator, {500, 500, 500, 500, 800, 500, 500, 500, 500});
    EXPECT_TRUE(estimator.full());
    // This fifth consecutive jump restarts the ring from the last five jumps.
    feed_one(estimator, 500);
    EXPECT_EQ(estimator, filled_with({500, 500, 500, 500, 500}));
}

TEST_F(JumpRecovery, OutOfRangeIntervalsAndIgnoredReportsNeitherCountNorBreakTheRun) {
    // 2000 and 300 fail the range check and do not count toward the run, nor do they break it, so
    // this is a run of three.
    feed_each(estimator, {500, 500, 2000, 300, 500});
    // A report at confidence 10 is ignored whole.
    feed_one(estimator, 500, 10);
    // This is the fourth jump of the run.
    feed_one(estimator, 500);
    EXPECT_TRUE(estimator.full());
    // 520 is the fifth, so the ring restarts as 500, 500, 500, 500, 520.
    feed_one(estimator, 520);
    EXPECT_EQ(estimator, filled_with({500, 500, 500, 500, 520}));
}

TEST_F(JumpRecovery, ARunCanSpanReports) {
    const std::uint32_t first[] = {1000, 1000, 1000};
    const std::uint32_t second[] = {1000, 1000, 1000};
    // Three jumps carry over into the next report.
    EXPECT_EQ(estimator.process_rr_intervals(first, kGood), std::nullopt);
    // The restart comes on the fifth; the sixth is then checked against the new reference.
    EXPECT_EQ(estimator.process_rr_intervals(second, kGood), std::nullopt);
    EXPECT_EQ(estimator, filled_with(std::vector<std::uint32_t>(6, 1000)));
}

// ---- Blending with the meditation score

struct BlendCase {
    const char* name;
    std::optional<float> meditation;
    bool shifts;
};

class BlendWithMeditation : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendWithMeditation, MeditationShiftsTheScoreOnlyWhenInRange) {
    const auto& c = GetParam();
    // The alternating ring's score, about 74.884, lies between the clamp ends 0 and 100.
    const float alternating = reference_score(as_ring(alternating_800_850()));
    for (const float score : {0.0f, alternating, 100.0f}) {
        SCOPED_TRACE(score);
        const float blended = blend_stress_with_meditation(score, c.meditation);
        // For every meditation value, the result must match the reference and stay within 0 to
        // 100.
        EXPECT_EQ(blended, reference_blend(score, c.meditation));
        EXPECT_GE(blended, 0.0f);
        EXPECT_LE(blended, 100.0f);
        if (!c.shifts) {
            EXPECT_EQ(blended, score);
        }
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 50 and every value outside 0 to 100, NaN and both infinities included, leave the score
// unchanged, while 49.99 already shifts it.
INSTANTIATE_TEST_SUITE_P(
    Meditation, BlendWithMeditation,
    ::testing::Values(BlendCase{"absent", std::nullopt, false}, BlendCase{"midpoint", 50.0f, false},
                      BlendCase{"low", 20.0f, true}, BlendCase{"high", 80.0f, true},
                      BlendCase{"zero", 0.0f, true}, BlendCase{"hundred", 100.0f, true},
                      BlendCase{"just_below_midpoint", 49.99f, true}, BlendCase{"below_range", -0.01f, false},
                      BlendCase{"above_range", 100.01f, false}, BlendCase{"nan", kNaN, false},
                      BlendCase{"infinite", kInf, false}, BlendCase{"minus_infinite", -kInf, false}),
    [](const auto& info) { return info.param.name; });

// Rounding depends on the order of the operations; a sweep shows a reordering.
TEST(Blend, MatchesTheArithmeticAcrossScoresAndMeditationScores) {
    for (int i = 0; i <= 400; ++i) {
        // The 401 × 201 pairs span scores 0 to 99.88 and meditation values 0 to 99.98.
        const float score = static_cast<float>(i) * 0.2497f;
        for (int j = 0; j <= 200; ++j) {
            const float meditation = static_cast<float>(j) * 0.4999f;
            ASSERT_EQ(blend_stress_with_meditation(score, meditation), reference_blend(score, meditation))
                << "score " << score << ", meditation " << meditation;
        }
    }
}

TEST(Blend, LowMeditationPushesStressUpAndHighPullsItDown) {
    HrvStressEstimator estimator;
    const float score = feed_each(estimator, alternating_800_850()).value();
    // Starting from 74.884, a meditation of 20 adds 0.6·25.116·0.6, about 9.042, giving 83.926; a
    // meditation of 80 takes off 0.6·74.884·0.6, about 26.958, giving 47.926.
    EXPECT_NEAR(blend_stress_with_meditation(score, 20.0f), 83.926f, 1e-3f);
    EXPECT_NEAR(blend_stress_with_meditation(score, 80.0f), 47.926f, 1e-3f);
    EXPECT_EQ(blend_stress_with_meditation(score, 0.0f), reference_blend(score, 0.0f));
    // The shift grows with distance from 50, so 0 pushes higher than 20 and 100 pulls lower than
    // 80.
    EXPECT_GT(blend_stress_with_meditation(score, 0.0f), blend_stress_with_meditation(score, 20.0f));
    EXPECT_LT(blend_stress_with_meditation(score, 100.0f), blend_stress_with_meditation(score, 80.0f));
}

}  // namespace
}  // namespace tolvo_sdk::algo
