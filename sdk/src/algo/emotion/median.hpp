#pragma once
// The median that each emotion channel is centred on.

#include <span>

#include "algo/emotion/window.hpp"

namespace tolvo_sdk::algo {

// The mean of entries 767 and 768 of the sorted samples, in 64 bits; NaN when any sample is
// NaN (a NaN has no place in a sort).
double emotion_channel_median(std::span<const float, kEmotionWindowSamples> samples);

}  // namespace tolvo_sdk::algo
