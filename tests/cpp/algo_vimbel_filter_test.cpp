#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "algo/meditation/vimbel_filter.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr double kRate = 256.0;

std::vector<float> sine(double hz, std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t n = 0; n < samples; ++n)
        out[n] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / kRate));
    return out;
}

double rms(std::span<const double> values) {
    double sum = 0.0;
    for (const double v : values) sum += v * v;
    return std::sqrt(sum / static_cast<double>(values.size()));
}

struct GainCase {
    double hz;
    double low_db;
    double high_db;
};

// The cascade's intended response: about -3 dB at the band edges, flat in between, a
// notch at the mains frequency. Measured on the last second of five, once the start-up
// transient has died away.
TEST(VimbelFilter, SteadyStateGainMatchesTheIntendedResponse) {
    const std::vector<GainCase> cases = {
        {2.0, -3.3, -2.7}, {4.0, -0.5, 0.5},   {10.0, -0.5, 0.5},     {20.0, -0.5, 0.5},
        {30.0, -0.5, 0.5}, {45.0, -3.4, -2.7}, {50.0, -300.0, -60.0},
    };
    for (const auto& c : cases) {
        const auto input = sine(c.hz, 1280);
        std::vector<double> output(input.size());
        VimbelFilter::filter(input, output);
        const double gain_db = 20.0 * std::log10(rms(std::span(output).last(256)) / std::sqrt(0.5));
        EXPECT_GE(gain_db, c.low_db) << c.hz << " Hz";
        EXPECT_LE(gain_db, c.high_db) << c.hz << " Hz";
    }
}

TEST(VimbelFilter, EveryCallStartsFromRestAndStoresTheRoundedWideValue) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 50.0f);
    std::vector<float> input(1280);
    for (auto& x : input) x = noise(rng);

    std::vector<double> wide(input.size());
    VimbelFilter::filter(input, wide);
    std::vector<float> first(input.size());
    VimbelFilter::filter(input, first);
    std::vector<float> in_place = input;
    VimbelFilter::filter(in_place, in_place);
    for (std::size_t n = 0; n < input.size(); ++n) {
        ASSERT_EQ(first[n], static_cast<float>(wide[n])) << n;
        ASSERT_EQ(in_place[n], first[n]) << n;
    }
}

TEST(VimbelFilter, StepContinuesWhereTheLastSampleLeftOff) {
    const auto input = sine(7.0, 300);
    std::vector<double> whole(input.size());
    VimbelFilter::filter(input, whole);
    VimbelFilter filter;
    for (std::size_t n = 0; n < input.size(); ++n) ASSERT_EQ(filter.step(input[n]), whole[n]) << n;
}

TEST(VimbelFilter, RejectsAnOutputOfAnotherSize) {
    const std::vector<float> input(10, 1.0f);
    std::vector<float> output(9);
    EXPECT_THROW(VimbelFilter::filter(input, output), std::invalid_argument);
}

// Side by side, each channel comes out exactly as filtered alone: counts around the four
// channels that go together, so a partly filled group is covered too.
TEST(VimbelFilter, ChannelsFilteredSideBySideMatchEachFilteredAlone) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    for (const std::size_t count : {1u, 3u, 4u, 5u, 8u}) {
        std::vector<std::vector<float>> inputs(count, std::vector<float>(1280));
        for (auto& channel : inputs)
            for (auto& x : channel) x = noise(rng);
        const std::vector<std::span<const float>> channels(inputs.begin(), inputs.end());
        std::vector<float> interleaved(count * 1280);
        VimbelFilter::filter_interleaved(channels, interleaved);
        for (std::size_t j = 0; j < count; ++j) {
            std::vector<float> alone(1280);
            VimbelFilter::filter(inputs[j], alone);
            for (std::size_t n = 0; n < alone.size(); ++n)
                ASSERT_EQ(interleaved[n * count + j], alone[n])
                    << count << " channels, channel " << j << " n " << n;
        }
    }
}

TEST(VimbelFilter, SideBySideRejectsChannelsOfUnequalLengthOrAnOutputOfAnotherSize) {
    const std::vector<float> longer(10, 1.0f), shorter(9, 1.0f);
    std::vector<float> output(20);
    const std::vector<std::span<const float>> unequal{longer, shorter};
    EXPECT_THROW(VimbelFilter::filter_interleaved(unequal, output), std::invalid_argument);
    const std::vector<std::span<const float>> equal{longer, longer};
    std::vector<float> small(19);
    EXPECT_THROW(VimbelFilter::filter_interleaved(equal, small), std::invalid_argument);
    EXPECT_NO_THROW(VimbelFilter::filter_interleaved(equal, output));
}

}  // namespace
}  // namespace tolvo_sdk::algo
