#pragma once
// One task's forest in a model file: a tree count, then each tree's node arrays.

#include <cstdint>
#include <string_view>

#include "algo/emotion/forest.hpp"
#include "algo/emotion/model_cursor.hpp"

namespace tolvo_sdk::algo {

// Reads `expected_trees` trees of `task` at the cursor; version 2 aligns each tree's
// thresholds to 4 bytes after its features.
ModelResult<EmotionForest> read_forest_trees(ModelCursor& cursor, std::string_view task,
                                             std::uint32_t expected_trees, bool aligned_features);

}  // namespace tolvo_sdk::algo
