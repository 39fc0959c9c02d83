/*
 * Tests the zero-phase second-order-section filter: how its padding length follows from the
 * sections, and that the step states it precomputes are steady states. It also checks that
 * constant and passband inputs come through with no edge transient and no delay, and how apply
 * checks its buffers and the constructor its design. Each run goes through apply with an output
 * and a scratch buffer, the scratch sized by scratch_size from the input length, and filtering in
 * place must match filtering into a second buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/meditation/filters.hpp"
#include "algo/meditation/sos_filtfilt.hpp"

namespace tolvo_sdk::algo {
namespace {

// Sizes the output to the input and the scratch from scratch_size, the least that apply accepts.
std::vector<double> filtered(const SosFiltFilt& filter, const std::vector<double>& input) {
    std::vector<double> output(input.size());
    std::vector<double> scratch(filter.scratch_size(input.size()));
    filter.apply(input, output, scratch);
    return output;
}

// Each section is {b, a} with three coefficients each; the first-order ones have b2 and a2 zero,
// except that kFirstOrderPoleOnly keeps a nonzero b2.
constexpr SosSection kSecondOrder = {{1.0, 0.5, 0.25}, {1.0, -0.5, 0.3}};
constexpr SosSection kFirstOrder = {{0.5, 0.5, 0.0}, {1.0, -0.2, 0.0}};
constexpr SosSection kFirstOrderPoleOnly = {{0.5, 0.5, 0.1}, {1.0, -0.2, 0.0}};

struct PadlenCase {
    const char* name;
    std::vector<SosSection> sections;
    std::size_t padlen;
};

TEST(SosFiltFilt, PadlenCountsTheCascadesTaps) {
    // The expected values are three times the taps. One biquad has 3 taps, giving 9. Three
    // sections give 7 taps, less one for each of the two first-order sections, so 5 taps and 15.
    // kFirstOrderPoleOnly has a2 zero but b2 nonzero and keeps its tap, so 6 taps and 18.
    const std::vector<PadlenCase> cases = {
        {"meditation band-pass", {MEDITATION_BANDPASS.begin(), MEDITATION_BANDPASS.end()}, 27},
        {"meditation band-stop", {MEDITATION_BANDSTOP.begin(), MEDITATION_BANDSTOP.end()}, 27},
        {"one biquad", {kSecondOrder}, 9},
        {"two first-order sections of three", {kFirstOrder, kSecondOrder, kFirstOrder}, 15},
        {"b2 kept where a2 vanishes", {kFirstOrderPoleOnly, kFirstOrder, kSecondOrder}, 18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sosfiltfilt_padlen(c.sections), c.padlen) << c.name;
        // The free function and the constructed filter must agree.
        EXPECT_EQ(SosFiltFilt(c.sections).padlen(), c.padlen) << c.name;
    }
}

// A state is a steady state when one more step with the same input leaves it unchanged;
// each section's input is the step times the DC gains of the sections before it.
TEST(SosFiltFilt, StepStatesAreFixedPointsOfTheCascade) {
    for (const auto* design : {&MEDITATION_BANDPASS, &MEDITATION_BANDSTOP}) {
        // step_states holds one pair of states per section for the filter's response to a constant
        // input of 1.
        const SosFiltFilt filter(*design);
        double input = 1.0;
        for (std::size_t s = 0; s < design->size(); ++s) {
            const auto& [b, a] = (*design)[s];
            const auto& z = filter.step_states()[s];
            // The equations are y = b0 x + z0, z0' = b1 x - a1 y + z1 and z1' = b2 x - a2 y. When
            // z' matches z to within 1e-12, the state is a fixed point.
            const double output = b[0] * input + z[0];
            EXPECT_NEAR(b[1] * input - a[1] * output + z[1], z[0], 1e-12) << "section " << s;
            EXPECT_NEAR(b[2] * input - a[2] * output, z[1], 1e-12) << "section " << s;
            // This section's output, its DC gain times the step, is the next section's input.
            input = output;
        }
    }
}

// Started in the steady state of the (oddly extended, so still constant) input, both
// passes stay there: no edge transient.
TEST(SosFiltFilt, ConstantInputComesOutTimesTheSquaredDcGain) {
    const std::vector<double> constant(1280, 3.5);
    // The band-stop passes DC with unit gain, so 3.5 stays 3.5; the band-pass blocks DC, so its
    // output is zero everywhere, both ends included.
    for (const double y : filtered(meditation_bandstop_filter(), constant)) ASSERT_NEAR(y, 3.5, 1e-12);
    for (const double y : filtered(meditation_bandpass_filter(), constant)) ASSERT_NEAR(y, 0.0, 1e-12);
}

// Away from the ends, where the edge transients (time constant about 55 samples) have
// faded, a passband sine comes out unchanged: unit gain and, the point here, no delay.
TEST(SosFiltFilt, PassbandSineKeepsItsPhase) {
    std::vector<double> input(1280);
    // Ten cycles every 256 samples, which the assertion below requires to lie in the band-pass's
    // passband.
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(2.0 * std::numbers::pi * 10.0 * static_cast<double>(n) / 256.0);
    const auto output = filtered(meditation_bandpass_filter(), input);
    // Samples 512 to 767 lie more than 500 samples from either end of the 1280.
    for (std::size_t n = 512; n < 768; ++n) ASSERT_NEAR(output[n], input[n], 1e-4) << n;
}

TEST(SosFiltFilt, FiltersInPlaceLikeIntoAnotherBuffer) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 20.0);
    std::vector<double> signal(500);
    for (auto& x : signal) x = noise(rng);
    const auto expected = filtered(meditation_bandpass_filter(), signal);
    // A scratch five longer than needed is accepted, and naming one buffer as both input and
    // output gives bit-identical results.
    std::vector<double> scratch(meditation_bandpass_filter().scratch_size(signal.size()) + 5);
    meditation_bandpass_filter().apply(signal, signal, scratch);
    EXPECT_EQ(signal, expected);
}

TEST(SosFiltFilt, NeedsMoreSamplesThanPadlen) {
    const auto& filter = meditation_bandpass_filter();
    // Twenty-seven samples equal padlen and are refused; 28 is the least accepted, and zeros then
    // come out as zeros.
    try {
        (void)filtered(filter, std::vector<double>(27, 1.0));
        FAIL() << "27 samples accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The length of the input vector x must be greater than padlen, which is 27.");
    }
    EXPECT_EQ(filtered(filter, std::vector<double>(28, 0.0)), std::vector<double>(28, 0.0));
}

TEST(SosFiltFilt, RejectsBuffersThatDoNotFit) {
    const auto& filter = meditation_bandstop_filter();
    const std::vector<double> input(100, 1.0);
    std::vector<double> output(100);
    std::vector<double> short_output(99);
    std::vector<double> scratch(filter.scratch_size(100));
    std::vector<double> short_scratch(filter.scratch_size(100) - 1);
    // An output one shorter than the input, or a scratch one shorter than scratch_size, throws
    // instead of writing.
    EXPECT_THROW(filter.apply(input, short_output, scratch), std::invalid_argument);
    EXPECT_THROW(filter.apply(input, output, short_scratch), std::invalid_argument);
}

TEST(SosFiltFilt, RejectsDesignsWithoutASteadyState) {
    // An a[0] of 2 is not normalised.
    const std::vector<SosSection> unnormalised = {{{1.0, 0.0, 0.0}, {2.0, 0.1, 0.0}}};
    // 1 - 1.5 z^-1 + 0.5 z^-2 factors as (1 - z^-1)(1 - 0.5 z^-1), a pole at one with unbounded DC
    // gain, so no step state exists.
    const std::vector<SosSection> pole_at_one = {{{1.0, 0.0, 0.0}, {1.0, -1.5, 0.5}}};
    // One section more than kMaxSosSections is refused.
    const std::vector<SosSection> too_long(kMaxSosSections + 1, kSecondOrder);
    EXPECT_THROW(SosFiltFilt{unnormalised}, std::invalid_argument);
    EXPECT_THROW(SosFiltFilt{pole_at_one}, std::invalid_argument);
    EXPECT_THROW(SosFiltFilt{too_long}, std::invalid_argument);
}

}  // namespace
}  // namespace tolvo_sdk::algo
