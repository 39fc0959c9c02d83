/*
 * Prepares a window's five channels: each channel's samples, minus their median, are written into
 * the bandpass rows held on the heap, and those rows are then filtered in place. The rows returned
 * are taken from that held buffer before filtering and after the buffer is filled.
 */
#include "algo/emotion/window.hpp"

#include "algo/emotion/bandpass.hpp"
#include "algo/emotion/median.hpp"

namespace tolvo_sdk::algo {

struct EmotionChannelPreparation::Buffers {
    EmotionBandpassRows rows;
};

EmotionChannelPreparation::EmotionChannelPreparation() : buffers_(std::make_unique<Buffers>()) {}
EmotionChannelPreparation::~EmotionChannelPreparation() = default;
EmotionChannelPreparation::EmotionChannelPreparation(EmotionChannelPreparation&&) noexcept = default;
EmotionChannelPreparation& EmotionChannelPreparation::operator=(EmotionChannelPreparation&&) noexcept =
    default;

EmotionRows EmotionChannelPreparation::operator()(EmotionWindowView window) {
    auto& b = *buffers_;
    const auto signal = emotion_bandpass_signal(b.rows);
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        const auto samples = emotion_channel(window, c);
        // Subtracting the median removes the channel's offset before filtering.
        const double median = emotion_channel_median(samples);
        for (std::size_t i = 0; i < kEmotionWindowSamples; ++i)
            signal[i][c] = static_cast<double>(samples[i]) - median;
    }
    // Runs only after every channel has been written into the rows.
    emotion_bandpass_filter(b.rows);
    return signal;
}

}  // namespace tolvo_sdk::algo
