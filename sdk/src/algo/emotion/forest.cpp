/*
 * Builds the flat forest and scores a feature vector with it. The constructor checks that the tree
 * sizes exactly partition the node array and rewrites every node that cannot be walked inside its
 * own tree into a self-loop. `predict_forest` relies on that: it indexes nodes without range
 * checks and uses a per-tree visit budget to stop such a loop with an error. Trees are walked
 * sixteen at a time, and their leaf values are averaged.
 */
#include "algo/emotion/forest.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tolvo_sdk::algo {
namespace {

// Child indices are relative to the tree's first node, so both must be below the tree's own size;
// a leaf needs no checks.
bool walkable(const ForestNode& node, std::size_t tree_size) {
    if (node.feature == kLeafFeature) return true;
    return node.feature < kEmotionFeatureCount && node.left < tree_size && node.right < tree_size;
}

EmotionModelError structure_error(const char* text) {
    return {EmotionModelError::BadStructure{text}};
}

}  // namespace

EmotionForest::EmotionForest(std::vector<ForestNode> nodes, std::vector<std::uint32_t> tree_sizes)
    : nodes_(std::move(nodes)), tree_sizes_(std::move(tree_sizes)) {
    // Checking the total first guarantees that every `nodes_[start + j]` below stays inside the
    // array.
    if (std::accumulate(tree_sizes_.begin(), tree_sizes_.end(), std::size_t{0}) != nodes_.size())
        throw std::invalid_argument("forest tree sizes do not add up to its node count");
    std::size_t start = 0;
    for (const auto size : tree_sizes_) {
        if (size == 0) throw std::invalid_argument("forest tree without nodes");
        for (std::uint32_t j = 0; j < size; ++j) {
            auto& node = nodes_[start + j];
            if (walkable(node, size)) continue;
            // Feature 0 is a valid index, and both children pointing at `j` make every turn land
            // on the same node again.
            node.feature = 0;
            node.left = node.right = j;
        }
        start += size;
    }
}

ForestTree EmotionForest::tree(std::size_t index) const {
    // Sums the sizes of the preceding trees, so the cost grows with `index`, which must be below
    // tree_count().
    const auto start = std::accumulate(
        tree_sizes_.begin(), tree_sizes_.begin() + static_cast<std::ptrdiff_t>(index), std::size_t{0});
    return {std::span(nodes_).subspan(start, tree_sizes_[index])};
}

core::Result<float, EmotionModelError> predict_forest(const EmotionForest& forest,
                                                      std::span<const float, kEmotionFeatureCount> features) {
    // An empty forest would otherwise divide by zero in the final mean.
    if (forest.tree_count() == 0) return core::Err{structure_error("forest contains no trees")};
    // A walk is a chain of dependent loads that mostly miss the cache; walking several trees
    // side by side keeps that many loads in flight. The leaves still add up in tree order.
    constexpr std::size_t kWalks = 16;
    double sum = 0.0;
    const ForestNode* tree = forest.nodes_.data();
    const std::span<const std::uint32_t> sizes = forest.tree_sizes_;
    for (std::size_t first = 0; first < sizes.size(); first += kWalks) {
        const std::size_t walks = std::min(kWalks, sizes.size() - first);
        std::array<const ForestNode*, kWalks> root{};
        std::array<std::uint32_t, kWalks> at{}, budget{};
        std::array<float, kWalks> leaf{};
        std::array<bool, kWalks> done{};
        for (std::size_t w = 0; w < walks; ++w) {
            root[w] = tree;
            // A walk that never revisits a node visits at most as many nodes as its tree has, so
            // running out of budget means it is cycling.
            budget[w] = sizes[first + w];
            tree += sizes[first + w];
        }
        // Round-robin over the unfinished walks until every one has reached a leaf.
        for (std::size_t walking = walks; walking > 0;) {
            for (std::size_t w = 0; w < walks; ++w) {
                if (done[w]) continue;
                if (budget[w] == 0)
                    return core::Err{structure_error("tree traversal exceeded its node count")};
                --budget[w];
                const ForestNode& node = root[w][at[w]];
                if (node.feature == kLeafFeature) {
                    leaf[w] = node.value;
                    done[w] = true;
                    --walking;
                    continue;
                }
                // Chosen without a branch: the turn is as good as random, and a mispredicted
                // turn would discard the loads of the other walks.
                const std::uint32_t right = !(features[node.feature] <= node.value);
                // `0u - right` is all ones when `right` is 1, giving `left ^ (left ^ right)`,
                // which is `right`; it is 0 otherwise, giving `left`.
                at[w] = node.left ^ ((node.left ^ node.right) & (0u - right));
            }
        }
        // Adding within each group in index order and taking groups in order gives the same sum as
        // a one-tree-at-a-time loop.
        for (std::size_t w = 0; w < walks; ++w) sum += leaf[w];
    }
    return static_cast<float>(sum / static_cast<double>(forest.tree_count()));
}

}  // namespace tolvo_sdk::algo
