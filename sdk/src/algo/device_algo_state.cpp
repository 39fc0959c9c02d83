#include "algo/device_algo_state.hpp"

#include <array>

namespace tolvo_sdk::algo {

namespace {

// For each device channel, the place of its value in a five-channel packet; none for the
// channels such a packet lacks.
constexpr std::size_t kNotInFiveChannels = kEmotionChannelCount;
constexpr std::array<std::size_t, kMeditationRingCount> kFiveChannelSource = [] {
    std::array<std::size_t, kMeditationRingCount> source{};
    source.fill(kNotInFiveChannels);
    for (std::size_t m = 0; m < kEmotionChannelCount; ++m) source[kEmotionDeviceChannels[m]] = m;
    return source;
}();

}  // namespace

void MeditationBuffer::append(std::span<const float> values, std::size_t channels) {
    for (std::size_t start = 0; start + channels <= values.size(); start += channels) {
        push_sample(values.subspan(start, channels), channels);
        ++hop_;
    }
}

void MeditationBuffer::push_sample(std::span<const float> sample, std::size_t channels) {
    if (channels == kFiveChannelPacket) {
        rings_.push([&](std::size_t k) {
            const auto source = kFiveChannelSource[k];
            return source == kNotInFiveChannels ? 0.0f : sample[source];
        });
        return;
    }
    rings_.push([&](std::size_t k) { return k < channels ? sample[k] : 0.0f; });
}

bool MeditationBuffer::take_inference_due() {
    if (!rings_.full() || hop_ < kMeditationHop) return false;
    hop_ = 0;
    return true;
}

void EmotionRing::append(std::span<const float> values, std::size_t channels,
                         std::vector<EmotionWindow>& windows) {
    for (std::size_t start = 0; start + channels <= values.size(); start += channels) {
        const auto sample = values.subspan(start, channels);
        const bool was_full = ring_.full();
        ring_.push([&](std::size_t m) {
            return sample[channels == kFiveChannelPacket ? m : kEmotionDeviceChannels[m]];
        });
        if (was_full) {
            if (++hop_ == kEmotionStepSamples) {
                hop_ = 0;
                windows.push_back(to_window());
            }
        } else if (ring_.full()) {
            hop_ = 0;
            windows.push_back(to_window());
        }
    }
}

void EmotionRing::reset() {
    ring_.restart();
    hop_ = 0;
}

EmotionWindow EmotionRing::to_window() const {
    EmotionWindow window;
    auto out = window.begin();
    for (std::size_t m = 0; m < kEmotionChannelCount; ++m) out = ring_.copy_oldest_first(m, out);
    return window;
}

}  // namespace tolvo_sdk::algo
