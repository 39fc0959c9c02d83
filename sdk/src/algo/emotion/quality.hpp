#pragma once
// Quality control of an emotion window against the model's references: which findings
// make the window unfit for the forests, as a mask of reason bits.

#include <cstdint>
#include <string>

#include "algo/emotion/features.hpp"
#include "algo/emotion/model.hpp"

namespace tolvo_sdk::algo {

enum class EmotionRejectReason : std::uint32_t {
    NonFiniteOrFlat = 0x1,        // a feature is NaN or infinite
    BroadbandPowerOutlier = 0x2,  // broadband power unlike the reference on 2 or more channels
    HighFrequencyEmgLike = 0x4,   // high gamma share on 3 or more channels
    MobilityTransient = 0x8,      // unusual Hjorth mobility on 2 or more channels
};

// 0 when the window passes.
std::uint32_t emotion_quality_mask(const EmotionFeatures& features, const EmotionQcParams& qc);

// The reasons of a mask as the log shows them: "[BroadbandPowerOutlier, MobilityTransient]".
std::string emotion_reason_names(std::uint32_t mask);

}  // namespace tolvo_sdk::algo
