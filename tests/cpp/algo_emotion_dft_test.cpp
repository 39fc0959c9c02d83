/*
 * Tests `emotion_dft_power`, which transforms two segments in one call, against a long-double DFT
 * computed from its definition. The tests cover seven kinds of signal, a cosine placed on bin 37,
 * and bit-for-bit independence of each segment's spectrum from its partner's. Each transform gets
 * a fresh scratch buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "algo/emotion_dft.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kN = kEmotionDftLength;

// |X[k]|² straight from the definition, in long double.
EmotionDftPower reference_power(const EmotionDftSegment& x) {
    EmotionDftPower power{};
    for (std::size_t k = 0; k < kEmotionDftBins; ++k) {
        long double re = 0, im = 0;
        for (std::size_t n = 0; n < kN; ++n) {
            const long double angle =
                2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k * n % kN) / kN;
            re += x[n] * std::cos(angle);
            im -= x[n] * std::sin(angle);
        }
        // Only the first `kEmotionDftBins` bins are computed, and each is narrowed to double only
        // after summing.
        power[k] = static_cast<double>(re * re + im * im);
    }
    return power;
}

EmotionDftSegment generated(const std::function<double(std::size_t)>& sample) {
    EmotionDftSegment x;
    for (std::size_t n = 0; n < kN; ++n) x[n] = sample(n);
    return x;
}

EmotionDftSegment noise(unsigned seed, double scale) {
    // A fixed seed makes every noise segment the same on each run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, scale);
    return generated([&](std::size_t) { return normal(rng); });
}

struct Transformed {
    EmotionDftPower first, second;
};

Transformed transform(const EmotionDftSegment& first, const EmotionDftSegment& second) {
    EmotionDftScratch scratch;
    Transformed out;
    emotion_dft_power(first, second, scratch, out.first, out.second);
    return out;
}

// Every bin within a few rounding steps of the largest one.
void expect_close(const EmotionDftPower& actual, const EmotionDftPower& expected, const std::string& name) {
    // The tolerance scales with the largest expected bin; for example, a peak of 1e6 allows 1e-7
    // per bin. `ASSERT_NEAR` stops at the first bin that misses.
    const double peak = *std::max_element(expected.begin(), expected.end());
    for (std::size_t k = 0; k < kEmotionDftBins; ++k)
        ASSERT_NEAR(actual[k], expected[k], 1e-13 * peak) << name << " bin " << k;
}

TEST(EmotionDft, MatchesTheDefinitionOnBothSegments) {
    const std::vector<std::pair<std::string, EmotionDftSegment>> segments = {
        {"noise", noise(1, 1.0)},
        {"large noise", noise(2, 3e4)},
        {"impulse", generated([](std::size_t n) { return n == 0 ? 1.0 : 0.0; })},
        {"late impulse", generated([](std::size_t n) { return n == 301 ? -2.0 : 0.0; })},
        {"constant", generated([](std::size_t) { return 0.75; })},
        {"alternating", generated([](std::size_t n) { return n % 2 ? -1.0 : 1.0; })},
        {"tone between bins",
         generated([](std::size_t n) { return std::sin(0.1234 * static_cast<double>(n)); })},
    };
    // Each segment once as the first and once as the second of a pair, partnered with another.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& [name, x] = segments[i];
        // Partners wrap around, so the seventh segment pairs with the first.
        const auto& partner = segments[(i + 1) % segments.size()].second;
        const auto expected = reference_power(x);
        expect_close(transform(x, partner).first, expected, name + " first");
        expect_close(transform(partner, x).second, expected, name + " second");
    }
}

TEST(EmotionDft, ToneOnABinPutsAllItsPowerThere) {
    // A unit cosine on bin 37 gives that bin a magnitude of N/2, so its power is (N/2)².
    const auto tone =
        generated([](std::size_t n) { return std::cos(2.0 * std::numbers::pi * 37.0 * n / kN); });
    const auto power = transform(tone, tone).first;
    EXPECT_NEAR(power[37], (kN / 2.0) * (kN / 2.0), 1e-9);
    for (std::size_t k = 0; k < kEmotionDftBins; ++k) {
        if (k == 37) continue;
        // Every other bin must stay within 1e-18 of the power on bin 37.
        EXPECT_NEAR(power[k], 0.0, 1e-18 * power[37]) << k;
    }
}

TEST(EmotionDft, ASegmentsSpectrumDoesNotDependOnItsPartner) {
    const auto x = noise(3, 5.0);
    const auto alone = transform(x, x).first;
    for (const auto& partner : {noise(4, 1.0), noise(5, 1e6), generated([](std::size_t) { return 0.0; })}) {
        // Exact equality: a zero partner or one scaled by 1e6 must not change a single bit of the
        // result for `x`.
        EXPECT_EQ(transform(x, partner).first, alone);
        EXPECT_EQ(transform(partner, x).second, alone);
    }
}

}  // namespace
}  // namespace tolvo_sdk::algo
