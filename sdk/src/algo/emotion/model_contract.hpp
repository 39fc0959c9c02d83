#pragma once
// The contract a model file's header must state, for both versions and for version 2.

#include <cstdint>

#include "algo/emotion/model.hpp"

namespace tolvo_sdk::algo {

struct EmotionTreeCountPair {
    std::uint32_t valence;
    std::uint32_t arousal;
};

core::Status<EmotionModelError> check_common_contract(const EmotionForestHeader& header,
                                                      EmotionModelVersion version);
core::Result<EmotionTreeCountPair, EmotionModelError> check_tree_counts(const EmotionForestHeader& header);
core::Status<EmotionModelError> check_v2_contract(const EmotionForestHeader& header);

}  // namespace tolvo_sdk::algo
