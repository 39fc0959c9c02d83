#include "algo/emotion_window.hpp"

#include <algorithm>

#include "algo/emotion_bandpass.hpp"
#include "algo/emotion_median.hpp"

namespace tolvo_sdk::algo {

EmotionSignal prepare_emotion_channel(std::span<const float, kEmotionWindowSamples> samples) {
    EmotionSignal signal;
    std::copy(samples.begin(), samples.end(), signal.begin());
    const double median = emotion_channel_median(samples);
    for (auto& x : signal) x -= median;
    emotion_bandpass_filter(signal);
    return signal;
}

}  // namespace tolvo_sdk::algo
