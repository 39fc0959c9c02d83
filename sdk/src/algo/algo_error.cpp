#include "algo/algo_error.hpp"

#include <fmt/format.h>

#include "algo/emotion/window.hpp"
#include "algo/meditation/preprocess.hpp"

namespace tolvo_sdk::algo {

std::string AlgoError::to_string() const {
    const auto& channels = std::get<EmotionChannels>(value);
    return fmt::format("emotion requires {} model channels or {} device channels, got {}",
                       kEmotionChannelCount, kMeditationRingCount, channels.count);
}

}  // namespace tolvo_sdk::algo
