/*
 * Reads one task's forest from a model file: a tree count, then, for each tree, its node count and
 * five parallel node arrays, which read_tree takes as spans over the file's bytes.
 * read_forest_trees makes two passes from the same start. The first pass reads every tree, checks
 * it with check_tree and sums the node counts. The second pass replays the reads from a saved copy
 * of the cursor, and append_nodes flattens each tree into one node vector reserved once at the
 * exact total. The nodes and each tree's size then go together to EmotionForest, and any error
 * from the cursor or a check ends the read with that error.
 */
#include "algo/emotion/model_trees.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "algo/emotion/text.hpp"

namespace tolvo_sdk::algo {
namespace {

// A per-tree cap on the node count: a count of 0 or above it is rejected before any of the tree's
// arrays are read.
constexpr std::uint32_t kMaxNodeCount = 10'000'000;

using Bytes = std::span<const std::uint8_t>;

EmotionModelError structure_error(std::string text) {
    return {EmotionModelError::BadStructure{std::move(text)}};
}

// One tree's arrays as they lie in the file.
struct TreeBytes {
    // Every span below holds node_count entries of its array, read back through u16_at, f32_at and
    // u32_at.
    std::uint32_t node_count = 0;
    Bytes features, thresholds, left, right, leaves;
};

// Reads in file order: the node count, the u16 features, optional padding, then thresholds, left
// children, right children and leaf probabilities; the first failing read is returned.
ModelResult<TreeBytes> read_tree(ModelCursor& cursor, std::string_view task, std::size_t index,
                                 bool aligned_features) {
    TreeBytes tree;
    auto count = cursor.read_labeled_u32("node count");
    if (!count) return core::Err{std::move(count).error()};
    tree.node_count = *count;
    if (tree.node_count < 1 || tree.node_count > kMaxNodeCount)
        return core::Err{
            structure_error(fmt::format("{} tree {} has invalid node count {}", task, index, *count))};

    auto features = cursor.read_u16_array("features", tree.node_count);
    if (!features) return core::Err{std::move(features).error()};
    tree.features = *features;
    if (aligned_features) {
        // Rounds up to a multiple of 4: at position 10 it skips to 12, at 12 it stays at 12.
        const auto aligned = (cursor.position() + 3) / 4 * 4;
        if (auto skipped = cursor.skip_padding_to(aligned, "tree feature padding"); !skipped)
            return core::Err{std::move(skipped).error()};
    }
    using Read = ModelResult<Bytes> (ModelCursor::*)(std::string_view, std::uint64_t);
    // Member-function pointers let one loop read the four arrays in file order, each into its own
    // field of tree.
    const std::tuple<const char*, Read, Bytes*> arrays[] = {
        {"thresholds", &ModelCursor::read_f32_array, &tree.thresholds},
        {"left children", &ModelCursor::read_u32_array, &tree.left},
        {"right children", &ModelCursor::read_u32_array, &tree.right},
        {"leaf probabilities", &ModelCursor::read_f32_array, &tree.leaves},
    };
    for (const auto& [label, read, target] : arrays) {
        auto bytes = (cursor.*read)(label, tree.node_count);
        if (!bytes) return core::Err{std::move(bytes).error()};
        *target = *bytes;
    }
    return tree;
}

// A leaf needs a probability in [0, 1] (NaN fails the negated test). Any other node needs a
// feature index below kEmotionFeatureCount, a finite threshold, and both children strictly after
// itself and inside the tree. Children only point forward, so any walk from node 0 ends within
// node_count steps.
core::Status<EmotionModelError> check_tree(const TreeBytes& tree, std::string_view task, std::size_t index) {
    const auto n = static_cast<std::int64_t>(tree.node_count);
    for (std::uint32_t j = 0; j < tree.node_count; ++j) {
        const auto feature = u16_at(tree.features, j);
        if (feature == kLeafFeature) {
            const float p = f32_at(tree.leaves, j);
            if (!(std::isfinite(p) && p >= 0.0f && p <= 1.0f))
                return core::Err{structure_error(fmt::format("{} tree {} leaf {} has invalid probability {}",
                                                             task, index, j, decimal_text(p)))};
            continue;
        }
        if (feature >= kEmotionFeatureCount)
            return core::Err{structure_error(
                fmt::format("{} tree {} node {} has invalid feature {}", task, index, j, feature))};
        if (!std::isfinite(f32_at(tree.thresholds, j)))
            return core::Err{
                structure_error(fmt::format("{} tree {} node {} has non-finite threshold", task, index, j))};
        const std::pair<const char*, Bytes> children[] = {{"left", tree.left}, {"right", tree.right}};
        for (const auto& [side, bytes] : children) {
            // A stored value above the int32 range turns negative here and fails the test:
            // 0xFFFFFFFF becomes -1.
            const auto child = static_cast<std::int32_t>(u32_at(bytes, j));
            if (!(child > static_cast<std::int64_t>(j) && child < n))
                return core::Err{structure_error(
                    fmt::format("{} tree {} node {} has invalid {} child {}", task, index, j, side, child))};
        }
    }
    return core::Unit{};
}

// A leaf stores its probability in the value slot and 0 for both children; other nodes keep their
// threshold and tree-local child indices.
void append_nodes(const TreeBytes& tree, std::vector<ForestNode>& nodes) {
    for (std::uint32_t j = 0; j < tree.node_count; ++j) {
        const auto feature = u16_at(tree.features, j);
        const bool leaf = feature == kLeafFeature;
        nodes.push_back({leaf ? f32_at(tree.leaves, j) : f32_at(tree.thresholds, j), feature,
                         leaf ? 0 : u32_at(tree.left, j), leaf ? 0 : u32_at(tree.right, j)});
    }
}

}  // namespace

ModelResult<EmotionForest> read_forest_trees(ModelCursor& cursor, std::string_view task,
                                             std::uint32_t expected_trees, bool aligned_features) {
    auto declared = cursor.read_labeled_u32("tree count");
    if (!declared) return core::Err{std::move(declared).error()};
    // The count in the payload must match the one the caller expects.
    if (*declared != expected_trees)
        return core::Err{structure_error(fmt::format("{} header declares {} trees, payload contains {}", task,
                                                     expected_trees, *declared))};

    // First pass: check every tree and count the nodes, allocating nothing; the second
    // pass copies the checked trees into storage of exactly the size they need.
    const ModelCursor first_tree = cursor;
    // In the first pass the nodes are only counted, so nothing is allocated before every tree has
    // passed.
    std::size_t total_nodes = 0;
    for (std::uint32_t i = 0; i < expected_trees; ++i) {
        auto tree = read_tree(cursor, task, i, aligned_features);
        if (!tree) return core::Err{std::move(tree).error()};
        if (auto checked = check_tree(*tree, task, i); !checked) return core::Err{std::move(checked).error()};
        total_nodes += tree->node_count;
    }

    std::vector<ForestNode> nodes;
    nodes.reserve(total_nodes);
    std::vector<std::uint32_t> sizes;
    sizes.reserve(expected_trees);
    // cursor itself stays past the last tree, where the caller continues reading.
    ModelCursor replay = first_tree;
    for (std::uint32_t i = 0; i < expected_trees; ++i) {
        // These reads repeat the ones that succeeded in the first pass over the same bytes, so
        // value() finds a tree.
        const auto tree = read_tree(replay, task, i, aligned_features).value();
        append_nodes(tree, nodes);
        sizes.push_back(tree.node_count);
    }
    return EmotionForest(std::move(nodes), std::move(sizes));
}

}  // namespace tolvo_sdk::algo
