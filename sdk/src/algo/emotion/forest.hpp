#pragma once
// The random forests of the emotion model: every tree's nodes packed into one flat array of
// 16-byte nodes, so a walk from root to leaf touches about one cache line per level.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "algo/emotion/model_error.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

inline constexpr std::size_t kEmotionFeatureCount = 91;
inline constexpr std::uint16_t kLeafFeature = 0xFFFE;

struct ForestNode {
    float value;            // an inner node's threshold, a leaf's probability
    std::uint16_t feature;  // kLeafFeature for a leaf
    std::uint32_t left;     // child indices count from the tree's first node
    std::uint32_t right;
};
static_assert(sizeof(ForestNode) == 16);

// One tree: node 0 is the root.
struct ForestTree {
    std::span<const ForestNode> nodes;
};

class EmotionForest {
public:
    EmotionForest() = default;
    // `nodes` holds the trees back to back, `tree_sizes` their node counts (each at least 1,
    // summing to nodes.size(); std::invalid_argument otherwise). It takes no more memory
    // than the trees take in a model file. A node that could not be
    // walked safely (a child outside its tree, a feature outside the 91) becomes a node that
    // points at itself, so walking it runs out of its visit budget instead of out of bounds.
    EmotionForest(std::vector<ForestNode> nodes, std::vector<std::uint32_t> tree_sizes);

    std::size_t tree_count() const { return tree_sizes_.size(); }
    std::size_t node_count() const { return nodes_.size(); }
    ForestTree tree(std::size_t index) const;

private:
    friend core::Result<float, EmotionModelError> predict_forest(
        const EmotionForest&, std::span<const float, kEmotionFeatureCount>);

    std::vector<ForestNode> nodes_;
    std::vector<std::uint32_t> tree_sizes_;
};

// The mean of the trees' leaf values, summed in 64 bits. An inner node goes left when
// its feature is at most its threshold (false for NaN).
core::Result<float, EmotionModelError> predict_forest(const EmotionForest& forest,
                                                      std::span<const float, kEmotionFeatureCount> features);

}  // namespace tolvo_sdk::algo
