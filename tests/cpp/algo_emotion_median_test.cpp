/*
 * Checks `emotion_channel_median` against its definition on fixed pseudo-random and hand-shaped
 * windows, and checks that a single NaN anywhere makes the result NaN. The reference sorts a copy
 * and averages the two middle entries in double. Every generated window restarts the same seeded
 * generator, so failures reproduce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/emotion/median.hpp"

namespace tolvo_sdk::algo {
namespace {

using Samples = std::array<float, kEmotionWindowSamples>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The definition: entries 767 and 768 of the sorted samples, averaged in 64 bits.
double sorted_median(Samples samples) {
    // The array arrives by value, so sorting leaves the caller's samples as they were.
    std::sort(samples.begin(), samples.end());
    // Widening before adding matters: two samples near 3e38 would overflow to infinity if summed
    // in float, but in double their sum stays finite.
    return (static_cast<double>(samples[767]) + static_cast<double>(samples[768])) * 0.5;
}

Samples generated(const std::function<float(std::size_t, std::mt19937&)>& sample) {
    // A fresh generator with seed 11 per call makes every case the same on every run.
    std::mt19937 rng(11);
    Samples s;
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = sample(i, rng);
    return s;
}

float normal(std::mt19937& rng, float mean, float deviation) {
    return std::normal_distribution<float>(mean, deviation)(rng);
}

struct MedianCase {
    std::string name;
    Samples samples;
};

// Shapes that move the two middle samples into one bucket, into neighbouring buckets, into
// an end bucket, or leave no buckets to split into.
std::vector<MedianCase> median_cases() {
    // With the samples split evenly between 1 and 2, the middle pair straddles the step and the
    // median is 1.5; with 767 samples of -5, both middle entries, 767 and 768, are 7, giving 7.
    return {
        {"eeg with offset", generated([](std::size_t i, std::mt19937& rng) {
             return 40.0f + 10.0f * std::sin(0.3f * static_cast<float>(i)) + normal(rng, 0.0f, 4.0f);
         })},
        {"negative", generated([](std::size_t, std::mt19937& rng) { return normal(rng, -3e4f, 50.0f); })},
        {"few distinct values", generated([](std::size_t, std::mt19937& rng) {
             return static_cast<float>(std::uniform_int_distribution<int>(-3, 3)(rng));
         })},
        {"two values, split at the middle",
         generated([](std::size_t i, std::mt19937&) { return i % 2 == 0 ? 1.0f : 2.0f; })},
        {"two values, one more of the upper",
         generated([](std::size_t i, std::mt19937&) { return i < 767 ? -5.0f : 7.0f; })},
        {"two clusters, the middle samples far apart", generated([](std::size_t i, std::mt19937& rng) {
             return i % 2 == 0 ? normal(rng, -100.0f, 1.0f) : normal(rng, 100.0f, 1.0f);
         })},
        {"ascending", generated([](std::size_t i, std::mt19937&) { return static_cast<float>(i); })},
        {"descending",
         generated([](std::size_t i, std::mt19937&) { return -static_cast<float>(i) * 0.25f; })},
        {"flat", generated([](std::size_t, std::mt19937&) { return 42.0f; })},
        {"one spike squeezes the rest into one bucket", generated([](std::size_t i, std::mt19937& rng) {
             return i == 100 ? 1e30f : normal(rng, 0.0f, 1.0f);
         })},
        {"spikes both ways", generated([](std::size_t i, std::mt19937& rng) {
             // Samples at every 97th index jump to ±3e38 and the rest sit near 5, so the ends of
             // the range are far wider than the middle.
             return i % 97 == 0 ? (i % 2 ? 3e38f : -3e38f) : normal(rng, 5.0f, 1e-3f);
         })},
        {"infinities", generated([](std::size_t i, std::mt19937& rng) {
             // One positive and one negative infinity sit at opposite ends after sorting, while
             // the middle stays finite.
             return i == 3 ? kInf : i == 4 ? -kInf : normal(rng, 1.0f, 1.0f);
         })},
        {"signed zeros and tiny values", generated([](std::size_t i, std::mt19937&) {
             // Both zeros compare equal, and 1e-40f is subnormal, so the middle entries are zeros
             // or tiny values of either sign.
             return i % 3 == 0 ? 0.0f : i % 3 == 1 ? -0.0f : (i % 2 ? 1e-40f : -1e-40f);
         })},
    };
}

TEST(EmotionMedian, MatchesTheSortedDefinition) {
    for (const auto& c : median_cases())
        EXPECT_EQ(emotion_channel_median(c.samples), sorted_median(c.samples)) << c.name;
}

TEST(EmotionMedian, AnyNaNMakesItNaN) {
    // NaN placed first, at a middle index and last.
    for (const std::size_t at : {std::size_t{0}, std::size_t{767}, kEmotionWindowSamples - 1}) {
        auto samples = median_cases()[0].samples;
        samples[at] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(std::isnan(emotion_channel_median(samples))) << at;
    }
}

}  // namespace
}  // namespace tolvo_sdk::algo
