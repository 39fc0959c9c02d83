#pragma once
// The emotion model's band-pass: a fixed fourth-order Butterworth from 1 to 45 Hz at 256 Hz
// as four second-order sections, run forward and backward (zero phase) the way SciPy's
// sosfiltfilt runs it with its defaults.

#include <array>
#include <span>

#include "algo/emotion/window.hpp"

namespace tolvo_sdk::algo {

// Odd reflection at each end, as long as SciPy's default for four sections: 3 * (2 * 4 + 1).
inline constexpr std::size_t kEmotionBandpassPad = 27;

// The five channels with room for the reflected ends.
using EmotionBandpassRows = std::array<EmotionRow, kEmotionWindowSamples + 2 * kEmotionBandpassPad>;

// Where the signal goes in, and the filtered signal comes out.
inline std::span<EmotionRow, kEmotionWindowSamples> emotion_bandpass_signal(EmotionBandpassRows& rows) {
    return std::span(rows).subspan<kEmotionBandpassPad, kEmotionWindowSamples>();
}

// Filters every channel of the signal in place; the ends are scratch.
void emotion_bandpass_filter(EmotionBandpassRows& rows);

}  // namespace tolvo_sdk::algo
