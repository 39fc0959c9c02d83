#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "algo/emotion/features.hpp"

namespace tolvo_sdk::algo {
namespace {

// Every channel different: its own rhythms, noise and offset.
EmotionWindow eeg_window(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::uniform_real_distribution<float> frequency(1.0f, 44.0f);
    EmotionWindow window{};
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        const float f1 = frequency(rng), f2 = frequency(rng);
        for (std::size_t i = 0; i < kEmotionWindowSamples; ++i) {
            const float t = static_cast<float>(i) / 256.0f;
            window[c * kEmotionWindowSamples + i] =
                20.0f * static_cast<float>(c) + noise(rng) +
                8.0f * std::sin(2.0f * std::numbers::pi_v<float> * f1 * t) +
                5.0f * std::sin(2.0f * std::numbers::pi_v<float> * f2 * t);
        }
    }
    return window;
}

// The window with channel c taken from channel from[c] of `window`.
EmotionWindow with_channels(const EmotionWindow& window, const std::array<std::size_t, 5>& from) {
    EmotionWindow out{};
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c)
        std::copy_n(window.begin() + from[c] * kEmotionWindowSamples, kEmotionWindowSamples,
                    out.begin() + c * kEmotionWindowSamples);
    return out;
}

// Features 0 to 74 hold one value per channel: five bands' absolute and relative power,
// Hjorth activity, mobility, complexity, skewness and kurtosis.
constexpr std::size_t kPerChannelFeatures = 75;

TEST(EmotionFeatures, ABufferReusedForAnotherWindowKeepsNothingOfIt) {
    const auto a = eeg_window(1), b = eeg_window(2);
    EmotionFeatureExtractor reused, fresh;
    const auto first = reused.extract(a);
    reused.extract(b);
    EXPECT_EQ(reused.extract(a), first);
    EXPECT_EQ(fresh.extract(a), first);
}

// Channels are computed side by side in shared buffers; a channel's own features must not
// depend on where it sits or on its neighbours.
TEST(EmotionFeatures, AChannelsOwnFeaturesFollowItToAnotherPlace) {
    const auto window = eeg_window(3);
    EmotionFeatureExtractor extractor;
    const auto original = extractor.extract(window);
    const std::array<std::size_t, 5> rotations[] = {{1, 2, 3, 4, 0}, {4, 0, 1, 2, 3}, {3, 4, 2, 0, 1}};
    for (const auto& from : rotations) {
        const auto moved = extractor.extract(with_channels(window, from));
        for (std::size_t i = 0; i < kPerChannelFeatures; ++i) {
            const std::size_t c = i % 5, base = i - c;
            EXPECT_EQ(moved[i], original[base + from[c]]) << "feature " << i << " from channel " << from[c];
        }
    }
}

TEST(EmotionFeatures, SwappingTheSidesMirrorsAsymmetriesAndCorrelations) {
    const auto window = eeg_window(4);
    EmotionFeatureExtractor extractor;
    const auto f = extractor.extract(window);
    // M1 <-> M2 and A1 <-> A2.
    const auto s = extractor.extract(with_channels(window, {2, 3, 0, 1, 4}));
    for (std::size_t b = 0; b < 5; ++b) {
        EXPECT_EQ(s[75 + b], -f[75 + b]) << b;
        EXPECT_EQ(s[80 + b], -f[80 + b]) << b;
    }
    // Pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3) become (2,3) (2,0) (2,1) (3,0) (3,1) (0,1).
    const std::size_t mirrored[] = {5, 1, 3, 2, 4, 0};
    for (std::size_t p = 0; p < 6; ++p) EXPECT_EQ(s[85 + p], f[85 + mirrored[p]]) << p;
}

}  // namespace
}  // namespace tolvo_sdk::algo
