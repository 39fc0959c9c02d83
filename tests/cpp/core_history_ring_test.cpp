#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "core/history_ring.hpp"

namespace tolvo_sdk::core {
namespace {

using Ring = HistoryRing<int, 2, 4>;

// Channel 0 gets 1, 2, 3, ...; channel 1 the same negated.
Ring ring_after(int samples) {
    Ring ring;
    for (int value = 1; value <= samples; ++value)
        ring.push([value](std::size_t channel) { return channel == 0 ? value : -value; });
    return ring;
}

std::vector<int> oldest_first(const Ring& ring, std::size_t channel) {
    std::vector<int> out(4);
    EXPECT_EQ(ring.copy_oldest_first(channel, out.begin()), out.end());
    return out;
}

struct Case {
    int samples;
    std::size_t size;
    bool full;
    std::vector<int> oldest_first;
    int latest;
};

class HistoryRingTest : public ::testing::TestWithParam<Case> {};

TEST_P(HistoryRingTest, KeepsTheLatestSamplesOfEachChannelInOrder) {
    const auto& c = GetParam();
    const auto ring = ring_after(c.samples);
    EXPECT_EQ(ring.size(), c.size);
    EXPECT_EQ(ring.full(), c.full);
    if (!c.full) return;
    EXPECT_EQ(oldest_first(ring, 0), c.oldest_first);
    std::vector<int> negated;
    for (int v : c.oldest_first) negated.push_back(-v);
    EXPECT_EQ(oldest_first(ring, 1), negated);
    EXPECT_EQ(ring.latest(0, 1), c.latest);
    EXPECT_EQ(ring.latest(0, 4), c.oldest_first.front()) << "the fourth latest is the oldest held";
}

INSTANTIATE_TEST_SUITE_P(Samples, HistoryRingTest,
                         ::testing::Values(Case{0, 0, false, {}, 0}, Case{3, 3, false, {}, 0},
                                           Case{4, 4, true, {1, 2, 3, 4}, 4},
                                           Case{5, 4, true, {2, 3, 4, 5}, 5},
                                           Case{10, 4, true, {7, 8, 9, 10}, 10}));

TEST(HistoryRing, RestartKeepsTheSamplesButFillsAgainFromTheStart) {
    auto ring = ring_after(6);
    ring.restart();
    EXPECT_FALSE(ring.full());
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.storage()[0], (std::array{5, 6, 3, 4})) << "storage order, untouched";
    for (int value : {7, 8, 9, 10}) ring.push([value](std::size_t) { return value; });
    EXPECT_TRUE(ring.full());
    EXPECT_EQ(oldest_first(ring, 0), (std::vector{7, 8, 9, 10}));
}

}  // namespace
}  // namespace tolvo_sdk::core
