// The built-in engine's convolution row kernel comes in one build per vector width; whichever
// the processor runs, a model's outputs must not change by a bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/interpreter/kernels.hpp"

namespace tolvo_sdk::algo::interpreter {
namespace {

// One parameter set: width is how many outputs the kernel computes and taps how many weights each
// output sums; the row gets width + taps values, one more than the last window reaches.
struct RowCase {
    std::int64_t width;
    std::int64_t taps;
};

// Widths around the builds' blocks (16, 32 and 64 outputs) and the meditation model's row.
class ConvolveRowBuilds : public ::testing::TestWithParam<RowCase> {};

TEST_P(ConvolveRowBuilds, AgreeBitForBitWithTheTapByTapSum) {
    const auto [width, taps] = GetParam();
    // Seeding from the case makes each case's data fixed and distinct; RowCase{17, 9} seeds 17 *
    // 131 + 9 = 2236.
    std::mt19937 rng(static_cast<std::uint32_t>(width * 131 + taps));
    std::normal_distribution<float> value(0.0f, 30.0f);
    std::vector<float> row(static_cast<std::size_t>(width + taps));
    for (auto& v : row) v = value(rng);
    std::vector<float> weights(static_cast<std::size_t>(taps));
    for (auto& w : weights) w = value(rng) / 100.0f;
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(taps));
    // Offsets 0 to taps - 1 make tap t of output x read row[x + t], one contiguous window per
    // output.
    for (std::int64_t t = 0; t < taps; ++t) offsets[static_cast<std::size_t>(t)] = t;
    const float bias = 0.25f;

    std::vector<float> expected(static_cast<std::size_t>(width));
    // The reference starts at the bias and adds the taps in order in float; bit-for-bit agreement
    // holds only if a build adds in this same order.
    for (std::int64_t x = 0; x < width; ++x) {
        float sum = bias;
        for (std::int64_t t = 0; t < taps; ++t)
            sum += weights[static_cast<std::size_t>(t)] * row[static_cast<std::size_t>(t + x)];
        expected[static_cast<std::size_t>(x)] = sum;
    }

    const auto builds = convolve_row_builds();
    ASSERT_FALSE(builds.empty());
    // The portable build must come last in the list.
    EXPECT_EQ(builds.back().name, "portable");
    for (const auto& build : builds) {
        // Prefilled with -1 rather than zero, so an output a build never writes fails unless its
        // expected sum is exactly -1.
        std::vector<float> out(static_cast<std::size_t>(width), -1.0f);
        build.run(row.data(), offsets.data(), weights.data(), taps, bias, out.data(), width);
        // Comparing bit patterns also tells -0 from +0, which == would treat as equal.
        for (std::size_t x = 0; x < out.size(); ++x)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[x]), std::bit_cast<std::uint32_t>(expected[x]))
                << build.name << " x " << x;
    }
}

// Pairs such as 15/17, 31/32 and 63/64 sit on either side of a block edge, and width 1 fills no
// block at all.
INSTANTIATE_TEST_SUITE_P(Widths, ConvolveRowBuilds,
                         ::testing::Values(RowCase{1, 3}, RowCase{15, 4}, RowCase{17, 9}, RowCase{31, 5},
                                           RowCase{32, 65}, RowCase{63, 7}, RowCase{64, 65}, RowCase{97, 2},
                                           RowCase{1280, 65}));

}  // namespace
}  // namespace tolvo_sdk::algo::interpreter
