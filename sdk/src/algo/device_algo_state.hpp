#pragma once
// One device's EEG buffers inside the algorithm engine: the last 1280 samples of each of
// the 7 device channels for meditation, and the last 1536 samples of the 5 emotion model
// channels, cut into overlapping windows. Allocated whole when the device's state is made;
// appending a sample is constant work.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "algo/emotion/window.hpp"
#include "algo/meditation/preprocess.hpp"
#include "core/history_ring.hpp"

namespace tolvo_sdk::algo {

// Device channels (M1, T3, A1, M2, T4, A2, REF1) that carry each emotion model channel
// (M1, A1, M2, A2, REF1). A five-channel packet brings the model channels themselves.
inline constexpr std::array<std::size_t, kEmotionChannelCount> kEmotionDeviceChannels = {0, 2, 3, 5, 6};
inline constexpr std::size_t kFiveChannelPacket = kEmotionChannelCount;

// Samples between meditation inferences once the rings are full.
inline constexpr std::size_t kMeditationHop = 256;

class MeditationBuffer {
public:
    // Appends sample-major `values` of `channels` channels (a whole number of samples).
    // Channels the packet lacks are written as 0.0; channels past the seventh are unused.
    // A five-channel packet goes to the device channels of the emotion model channels.
    void append(std::span<const float> values, std::size_t channels);

    // True once per kMeditationHop samples after the rings first fill; checked once per
    // packet, the hop count then starts again from 0.
    bool take_inference_due();

    const MeditationRings& rings() const { return rings_.storage(); }
    std::size_t write_index() const { return rings_.write_index(); }

private:
    void push_sample(std::span<const float> sample, std::size_t channels);

    core::HistoryRing<float, kMeditationRingCount, kMeditationSamples> rings_;
    std::size_t hop_ = 0;
};

class EmotionRing {
public:
    // Appends the samples of a 5- or 7-channel packet; a window is cut when the ring first
    // fills and then every kEmotionStepSamples samples, and added to `windows`.
    void append(std::span<const float> values, std::size_t channels, std::vector<EmotionWindow>& windows);

    // Every device needs a fresh full ring before its next window; the samples stay.
    void reset();

    // The ring in time order (oldest first), channel-major.
    EmotionWindow to_window() const;

private:
    core::HistoryRing<float, kEmotionChannelCount, kEmotionWindowSamples> ring_;
    std::size_t hop_ = 0;
};

// Whether the emotion ring can take packets of `channels` channels.
constexpr bool emotion_takes_channels(std::size_t channels) {
    return channels == kFiveChannelPacket || channels == kMeditationRingCount;
}

struct DeviceAlgoState {
    MeditationBuffer meditation;
    EmotionRing emotion;
};

}  // namespace tolvo_sdk::algo
