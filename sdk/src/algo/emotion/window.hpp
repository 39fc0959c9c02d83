#pragma once
// One emotion window: 6 s of the five emotion channels (M1, A1, M2, A2, REF1) at 256 Hz,
// channel-major, oldest sample first; and the preparation of its channels before their
// features are computed.

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace tolvo_sdk::algo {

inline constexpr std::size_t kEmotionChannelCount = 5;
inline constexpr std::size_t kEmotionWindowSamples = 1536;
inline constexpr std::size_t kEmotionStepSamples = 768;
inline constexpr std::size_t kEmotionWindowValues = kEmotionChannelCount * kEmotionWindowSamples;
inline constexpr double kEmotionSampleRate = 256.0;

using EmotionWindow = std::array<float, kEmotionWindowValues>;
using EmotionWindowView = std::span<const float, kEmotionWindowValues>;

// One value of each channel side by side. The prepared signal is kept sample-major so that
// per-sample arithmetic runs on all five channels at once, each channel still computed in
// its own order.
using EmotionRow = std::array<double, kEmotionChannelCount>;
using EmotionRows = std::span<const EmotionRow, kEmotionWindowSamples>;

// Samples of channel `channel` (0 to 4) of a window.
inline std::span<const float, kEmotionWindowSamples> emotion_channel(EmotionWindowView window,
                                                                     std::size_t channel) {
    return window.subspan(channel * kEmotionWindowSamples).first<kEmotionWindowSamples>();
}

// Turns each channel into 64 bits, less its median (NaN throughout when a sample is NaN),
// band-passed from 1 to 45 Hz without phase shift. Owns the buffer the result lives in,
// allocated once; move-only.
class EmotionChannelPreparation {
public:
    EmotionChannelPreparation();
    ~EmotionChannelPreparation();
    EmotionChannelPreparation(EmotionChannelPreparation&&) noexcept;
    EmotionChannelPreparation& operator=(EmotionChannelPreparation&&) noexcept;

    // The prepared channels; valid until the next call.
    EmotionRows operator()(EmotionWindowView window);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

}  // namespace tolvo_sdk::algo
