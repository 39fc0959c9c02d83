#pragma once
// The time-domain features of the five prepared channels: Hjorth activity, mobility and
// complexity, skewness, excess kurtosis, and the Pearson correlations of channel pairs.
// All come from the means and the sums of deviations from them; a channel's sum of squared
// deviations serves its moments and its correlations alike.

#include <array>
#include <cstddef>
#include <utility>

#include "algo/emotion/window.hpp"

namespace tolvo_sdk::algo {

// The correlated pairs: M1 with A1, M2 and A2; A1 with M2 and A2; M2 with A2.
inline constexpr std::array<std::pair<std::size_t, std::size_t>, 6> kEmotionCorrelationPairs = {
    {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

struct EmotionTimeFeatures {
    EmotionRow activity, mobility, complexity, skewness, kurtosis;
    std::array<double, kEmotionCorrelationPairs.size()> correlations;
};

EmotionTimeFeatures emotion_time_features(EmotionRows x);

}  // namespace tolvo_sdk::algo
