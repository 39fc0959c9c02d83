/*
 * Exercises forest inference on hand-built forests: a forest is one flat node list plus one size
 * per tree, and `predict_forest` walks each tree and averages the leaves. The tests cover which
 * way a split goes at its threshold and for NaN, the 64-bit mean, the errors for an empty forest
 * or a malformed tree, and agreement with a plain walk over random uneven trees. They also check
 * that the constructor refuses sizes that do not match the nodes. Finally they check that
 * `emotion_model_inputs` narrows double features to float, puts the channel median in place of NaN
 * and rejects values that round to infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "algo/emotion/forest.hpp"
#include "algo/emotion/runtime.hpp"

namespace tolvo_sdk::algo {
namespace {

using Features = std::array<float, kEmotionFeatureCount>;

// A leaf is marked only by `kLeafFeature`; the same first field holds a leaf's value and a split's
// threshold, and a leaf's child indices are never read by the walk below.
ForestNode leaf(float value) {
    return {value, kLeafFeature, 0, 0};
}
// Child indices count from the start of the tree's own nodes, not from the flat list, as
// `walked_one_by_one` reads them from `forest.tree(t).nodes` starting at 0.
ForestNode split(std::uint16_t feature, float threshold, std::uint32_t left, std::uint32_t right) {
    return {threshold, feature, left, right};
}

// One tree: feature 7 at most 2.5 -> 0.25, else 0.75.
EmotionForest stump_forest() {
    // The sizes list {3} makes all three nodes one tree rooted at the split.
    return EmotionForest({split(7, 2.5f, 1, 2), leaf(0.25f), leaf(0.75f)}, {3});
}

// On error this records a failure and returns NaN, which never compares equal, so the caller's
// EXPECT_EQ fails as well instead of reading an empty result.
float predict(const EmotionForest& forest, const Features& features) {
    auto result = predict_forest(forest, features);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    return result.ok() ? *result : std::numeric_limits<float>::quiet_NaN();
}

TEST(EmotionForest, LeafRootPredictsItsValueForAnyFeatures) {
    const EmotionForest forest({leaf(0.75f)}, {1});
    Features features{};
    EXPECT_EQ(predict(forest, features), 0.75f);
    features.fill(std::numeric_limits<float>::quiet_NaN());
    // A leaf root reads no feature, so even an all-NaN input gives its value.
    EXPECT_EQ(predict(forest, features), 0.75f);
}

TEST(EmotionForest, SplitGoesLeftAtOrBelowThresholdAndRightOtherwiseOrForNaN) {
    const auto forest = stump_forest();
    struct Case {
        float value;
        float expected;
    };
    // The case 2.5 itself must go left and the next float above it must go right, which pins the
    // test to `<=`; NaN must go right, as a false `<=` comparison does.
    const Case cases[] = {{2.5f, 0.25f},
                          {-1e30f, 0.25f},
                          {std::nextafter(2.5f, 3.0f), 0.75f},
                          {std::numeric_limits<float>::infinity(), 0.75f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.75f}};
    for (const auto& c : cases) {
        Features features{};
        features[7] = c.value;
        EXPECT_EQ(predict(forest, features), c.expected) << c.value;
    }
}

TEST(EmotionForest, MeanOfTreesIsSummedIn64Bits) {
    // 0.1f three times summed in 32 bits differs from the 64-bit sum rounded once.
    const EmotionForest forest(
        {leaf(0.1f), leaf(0.1f), leaf(0.1f), split(0, 0.0f, 2, 1), leaf(0.7f), leaf(0.2f)}, {1, 1, 1, 3});
    Features features{};
    // Tree 3's split sends feature 0 = 0.0 left, to its local node 2, leaf 0.2, so the four leaves
    // are 0.1, 0.1, 0.1 and 0.2, summed in double and rounded to float only once.
    const double expected = (3.0 * static_cast<double>(0.1f) + static_cast<double>(0.2f)) / 4.0;
    EXPECT_EQ(predict(forest, features), static_cast<float>(expected));
}

TEST(EmotionForest, EmptyForestIsAnError) {
    // A default-constructed forest has no trees, and predicting from it is an error, not NaN or 0.
    const EmotionForest forest;
    const auto result = predict_forest(forest, Features{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), "invalid forest structure: forest contains no trees");
}

TEST(EmotionForest, CycleOrOutOfRangeNodeRunsOutOfItsBudget) {
    // Each tree's size equals its node count, so construction succeeds and the fault shows up only
    // while walking; all four faults must give the same traversal-budget message.
    const std::vector<std::vector<ForestNode>> trees = {
        {split(0, 1.0f, 0, 0)},                        // points at itself
        {split(0, 1.0f, 1, 1), split(1, 1.0f, 0, 0)},  // two nodes point at each other
        {split(0, 1.0f, 5, 5), leaf(0.5f)},            // child outside the tree
        {split(200, 1.0f, 1, 1), leaf(0.5f)},          // feature outside the 91
    };
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const EmotionForest forest(trees[i], {static_cast<std::uint32_t>(trees[i].size())});
        const auto result = predict_forest(forest, Features{});
        ASSERT_FALSE(result.ok()) << i;
        EXPECT_EQ(result.error().to_string(),
                  "invalid forest structure: tree traversal exceeded its node count")
            << i;
    }
}

// A tree of `depth` splits on random features, each leading to a leaf on one side and on
// to the next split on the other, so that walks end at different depths.
std::vector<ForestNode> uneven_tree(std::mt19937& rng, std::uint32_t depth) {
    // Node 2d is the split at depth d, node 2d+1 is its leaf and node 2d+2 is the next split or
    // the final leaf. For example depth 2 gives split, leaf, split, leaf, leaf (5 nodes), and
    // depth 0 gives a lone leaf root. Thresholds and features are both drawn from [0, 1), so both
    // branches get taken.
    std::uniform_int_distribution<std::uint16_t> feature(0, kEmotionFeatureCount - 1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<ForestNode> nodes;
    for (std::uint32_t d = 0; d < depth; ++d) {
        const std::uint32_t next = 2 * d + 2, this_leaf = 2 * d + 1;
        const bool leaf_left = value(rng) < 0.5f;
        nodes.push_back(
            split(feature(rng), value(rng), leaf_left ? this_leaf : next, leaf_left ? next : this_leaf));
        nodes.push_back(leaf(value(rng)));
    }
    nodes.push_back(leaf(value(rng)));
    return nodes;
}

// One tree after another, each walked to its leaf, the leaves summed in tree order.
double walked_one_by_one(const EmotionForest& forest, const Features& features) {
    // The reference walk uses `<=`, so NaN goes right, as in the stump test; leaves are added in
    // tree order in double and divided once.
    double sum = 0.0;
    for (std::size_t t = 0; t < forest.tree_count(); ++t) {
        const auto nodes = forest.tree(t).nodes;
        std::uint32_t at = 0;
        while (nodes[at].feature != kLeafFeature)
            at = features[nodes[at].feature] <= nodes[at].value ? nodes[at].left : nodes[at].right;
        sum += nodes[at].value;
    }
    return sum / static_cast<double>(forest.tree_count());
}

TEST(EmotionForest, ManyTreesOfUnevenDepthGiveTheMeanOfTheirLeaves) {
    std::mt19937 rng(5);
    // Forests of a single tree, of counts on either side of 16, and of 53 trees.
    for (const std::uint32_t trees : {1u, 15u, 16u, 17u, 53u}) {
        std::vector<ForestNode> nodes;
        std::vector<std::uint32_t> sizes;
        for (std::uint32_t t = 0; t < trees; ++t) {
            // Depths 0 to 12 give trees of 1 to 25 nodes, so walks end at different depths within
            // one forest.
            const auto tree = uneven_tree(rng, std::uniform_int_distribution<std::uint32_t>(0, 12)(rng));
            nodes.insert(nodes.end(), tree.begin(), tree.end());
            sizes.push_back(static_cast<std::uint32_t>(tree.size()));
        }
        const EmotionForest forest(std::move(nodes), std::move(sizes));
        for (int k = 0; k < 20; ++k) {
            Features features;
            for (auto& f : features) f = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            // Each round sets one feature to NaN, cycling through the indices, so NaN routing is
            // compared against the reference walk as well.
            features[k % kEmotionFeatureCount] = std::numeric_limits<float>::quiet_NaN();
            // Exact equality: the forest must give the reference's double mean rounded once to
            // float.
            EXPECT_EQ(predict(forest, features), static_cast<float>(walked_one_by_one(forest, features)))
                << trees << " trees, features " << k;
        }
    }
}

TEST(EmotionForest, OneBrokenTreeAmongManyFailsTheForest) {
    // The broken tree is placed first, at 15 and 16, and last of the 41, and the whole forest must
    // fail wherever it sits.
    for (const std::size_t broken : {0u, 15u, 16u, 40u}) {
        std::vector<ForestNode> nodes;
        std::vector<std::uint32_t> sizes;
        for (std::size_t t = 0; t < 41; ++t) {
            if (t == broken) {
                // Two nodes that point at each other, as in the cycle test above.
                nodes.insert(nodes.end(), {split(0, 1.0f, 1, 1), split(1, 1.0f, 0, 0)});
                sizes.push_back(2);
            } else {
                nodes.insert(nodes.end(), {split(2, 0.5f, 1, 2), leaf(0.25f), leaf(0.75f)});
                sizes.push_back(3);
            }
        }
        const EmotionForest forest(std::move(nodes), std::move(sizes));
        const auto result = predict_forest(forest, Features{});
        ASSERT_FALSE(result.ok()) << broken;
        EXPECT_EQ(result.error().to_string(),
                  "invalid forest structure: tree traversal exceeded its node count")
            << broken;
    }
}

// Sizes {1, 3} cut the four flat nodes into a leaf-only tree and a three-node tree, keeping their
// order and their local child indices.
TEST(EmotionForest, TreesAreKeptInOrder) {
    const EmotionForest forest({leaf(0.5f), split(3, 1.0f, 1, 2), leaf(0.0f), leaf(1.0f)}, {1, 3});
    ASSERT_EQ(forest.tree_count(), 2u);
    EXPECT_EQ(forest.node_count(), 4u);
    EXPECT_EQ(forest.tree(0).nodes.size(), 1u);
    ASSERT_EQ(forest.tree(1).nodes.size(), 3u);
    EXPECT_EQ(forest.tree(1).nodes[0].feature, 3);
    EXPECT_EQ(forest.tree(1).nodes[2].value, 1.0f);
}

TEST(EmotionForest, SizesThatDoNotMatchTheNodesAreRefused) {
    // Sizes summing to 2 for one node are refused; {0, 1} sums correctly, yet an empty tree is
    // still refused.
    EXPECT_THROW(EmotionForest({leaf(0.5f)}, {2}), std::invalid_argument);
    EXPECT_THROW(EmotionForest({leaf(0.5f)}, {0, 1}), std::invalid_argument);
}

TEST(EmotionModelInputs, NaNTakesItsMedianAndValuesTooLargeFor32BitsFail) {
    std::array<float, kEmotionFeatureCount> medians{};
    // Median i is i + 0.5, so the NaN at feature 4 must come out as 4.5.
    for (std::size_t i = 0; i < medians.size(); ++i) medians[i] = static_cast<float>(i) + 0.5f;
    EmotionFeatures features{};
    // 1/3 has no exact float, so the expected value is the double rounded to float.
    features[0] = 1.0 / 3.0;
    features[4] = std::numeric_limits<double>::quiet_NaN();
    features[90] = -3.4e38;
    // Within half a unit past the largest float, rounding still gives the largest float.
    features[89] = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p102;

    const auto inputs = emotion_model_inputs(features, medians);
    ASSERT_TRUE(inputs.ok());
    EXPECT_EQ((*inputs)[0], static_cast<float>(1.0 / 3.0));
    EXPECT_EQ((*inputs)[4], 4.5f);
    EXPECT_EQ((*inputs)[90], -3.4e38f);
    EXPECT_EQ((*inputs)[89], std::numeric_limits<float>::max());

    struct Case {
        std::size_t index;
        double value;
        const char* text;
    };
    // Adding 2^103 to the largest float is exactly half the 2^104 gap at the top of the float
    // range, and that tie rounds to infinity; the message shows the value after narrowing, so
    // 1e300 prints as inf.
    const Case cases[] = {
        {3, 1e300, "feature 3 is infinite: inf"},
        {17, -1e39, "feature 17 is infinite: -inf"},
        {5, static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103, "feature 5 is infinite: inf"},
        {90, std::numeric_limits<double>::infinity(), "feature 90 is infinite: inf"}};
    for (const auto& c : cases) {
        // Each case changes one feature of an otherwise valid copy, so only that feature can cause
        // the error.
        auto bad = features;
        bad[c.index] = c.value;
        const auto result = emotion_model_inputs(bad, medians);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.error().kind(), "InfiniteFeature");
        EXPECT_EQ(result.error().to_string(), c.text);
    }
}

}  // namespace
}  // namespace tolvo_sdk::algo
