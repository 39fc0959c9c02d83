#pragma once
// The power spectra of two real 512-point segments, transformed together: a radix-2
// transform over 256 complex points, split into the real transform's bins. Its plan (bit
// reversal and twiddles) is built once per process.

#include <array>
#include <cstddef>

namespace tolvo_sdk::algo {

inline constexpr std::size_t kEmotionDftLength = 512;
inline constexpr std::size_t kEmotionDftBins = kEmotionDftLength / 2 + 1;

using EmotionDftSegment = std::array<double, kEmotionDftLength>;
using EmotionDftPower = std::array<double, kEmotionDftBins>;

// Working space of one transform; keep it between calls.
struct EmotionDftScratch {
    std::array<double, kEmotionDftLength> re;  // the two segments' values side by side
    std::array<double, kEmotionDftLength> im;
};

// |X[k]|² for k = 0 to 256 of each segment.
void emotion_dft_power(const EmotionDftSegment& first, const EmotionDftSegment& second,
                       EmotionDftScratch& scratch, EmotionDftPower& first_power,
                       EmotionDftPower& second_power);

}  // namespace tolvo_sdk::algo
