/*
 * Checks `WelchSpectrum` against a long-double evaluation of Welch's method, channel by channel,
 * and checks that each channel's spectrum is unaffected by the other channels. Test signals are
 * built one per channel, then laid out as rows holding one sample of every channel, which is the
 * form `WelchSpectrum` takes. The reference takes segments of `kWelchSegment` samples at a
 * half-segment hop, removes each segment's mean, applies a periodic Hann window and scales the
 * averaged periodograms to a one-sided density.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "algo/emotion/psd.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kN = kWelchSegment;
constexpr std::size_t kHop = kN / 2;
// Segments start at 0, kHop, 2·kHop and so on, up to the last start that still leaves a whole
// segment inside the window.
constexpr std::size_t kSegments = (kEmotionWindowSamples - kN) / kHop + 1;

using Signal = std::vector<double>;
using Rows = std::vector<EmotionRow>;

Signal generated(const std::function<double(std::size_t)>& sample) {
    Signal x(kEmotionWindowSamples);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = sample(n);
    return x;
}

Signal noise(unsigned seed, double scale) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, scale);
    return generated([&](std::size_t) { return normal(rng); });
}

// Welch's estimate straight from its definition, in long double: every segment less its
// mean, times the periodic Hann window, through the DFT sum; one-sided density, averaged.
EmotionSpectrum reference_spectrum(const Signal& x) {
    // The DFT sum is slow but direct, and long double keeps its rounding well below the tolerance
    // used below.
    constexpr long double kPi = std::numbers::pi_v<long double>;
    std::array<long double, kN> cosine, sine, window;
    long double window_power = 0;
    for (std::size_t n = 0; n < kN; ++n) {
        // Cosine and sine are tabulated once per phase, since cos(2πkn/N) depends only on kn mod
        // N.
        cosine[n] = std::cos(2 * kPi * n / kN);
        sine[n] = std::sin(2 * kPi * n / kN);
        // Dividing by N rather than N−1 makes the Hann window periodic, and the sum of its squares
        // scales the density.
        window[n] = 0.5L - 0.5L * cosine[n];
        window_power += window[n] * window[n];
    }
    std::array<long double, kSpectrumBins> sum{};
    for (std::size_t s = 0; s < kSegments; ++s) {
        long double mean = 0;
        // Removing each segment's mean before windowing keeps the -2e5 offset of one channel out
        // of the spectrum.
        for (std::size_t n = 0; n < kN; ++n) mean += x[s * kHop + n];
        mean /= kN;
        for (std::size_t k = 0; k < kSpectrumBins; ++k) {
            long double re = 0, im = 0;
            for (std::size_t n = 0; n < kN; ++n) {
                const long double v = (x[s * kHop + n] - mean) * window[n];
                re += v * cosine[k * n % kN];
                im -= v * sine[k * n % kN];
            }
            sum[k] += re * re + im * im;
        }
    }
    EmotionSpectrum density;
    for (std::size_t k = 0; k < kSpectrumBins; ++k) {
        // The first and last bins have no mirror image, so only the bins between them are doubled.
        const long double one_sided = (k == 0 || k == kSpectrumBins - 1) ? 1 : 2;
        // Dividing by rate, window power and segment count turns the summed periodograms into an
        // averaged density.
        density[k] =
            static_cast<double>(one_sided * sum[k] / (kEmotionSampleRate * window_power * kSegments));
    }
    return density;
}

Rows side_by_side(const std::array<Signal, kEmotionChannelCount>& channels) {
    // Transposes channel-major signals into one row per sample, with channel c in column c.
    Rows rows(kEmotionWindowSamples);
    for (std::size_t n = 0; n < rows.size(); ++n)
        for (std::size_t c = 0; c < kEmotionChannelCount; ++c) rows[n][c] = channels[c][n];
    return rows;
}

EmotionRows view(const Rows& rows) {
    // Built from the rows' data pointer, so `rows` must stay alive for as long as the view is
    // used.
    return EmotionRows(rows.data(), kEmotionWindowSamples);
}

TEST(EmotionPsd, EachChannelMatchesTheDefinition) {
    const std::array<std::pair<std::string, Signal>, kEmotionChannelCount> channels = {{
        {"noise", noise(1, 1.0)},
        {"large noise on an offset",
         generated([values = noise(2, 3e4)](std::size_t n) { return values[n] - 2e5; })},
        {"tone between bins",
         generated([](std::size_t n) { return std::sin(0.1234 * static_cast<double>(n)); })},
        // All its power at the Nyquist bin, the other bin counted once.
        {"alternating", generated([](std::size_t n) { return n % 2 ? -1.0 : 1.0; })},
        {"impulses", generated([](std::size_t n) { return n % 301 == 7 ? -2.0 : 0.0; })},
    }};
    std::array<Signal, kEmotionChannelCount> signals;
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) signals[c] = channels[c].second;
    const auto rows = side_by_side(signals);
    WelchSpectrum welch;
    const auto& spectra = welch(view(rows));
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        const auto expected = reference_spectrum(signals[c]);
        const double peak = *std::max_element(expected.begin(), expected.end());
        for (std::size_t k = 0; k < kSpectrumBins; ++k)
            ASSERT_NEAR(spectra[c][k], expected[k], 1e-13 * peak) << channels[c].first << " bin " << k;
    }
}

// Each channel has its own transforms: its spectrum is the same to the last bit whatever the
// other channels hold, and a spectrum computed before is not left in the buffers.
TEST(EmotionPsd, AChannelsSpectrumDoesNotDependOnTheOthers) {
    // Channel 0 of `quiet` is noise(3, 5.0), the same signal as `loud_neighbours[0]`.
    const std::array<Signal, kEmotionChannelCount> quiet = {noise(3, 5.0), noise(4, 1.0), noise(5, 2.0),
                                                            noise(6, 3.0), noise(7, 4.0)};
    WelchSpectrum welch;
    // Held by value, so it does not change with what later calls on the same `welch` return.
    const EmotionSpectra alone = welch(view(side_by_side(quiet)));
    const std::array<Signal, kEmotionChannelCount> loud_neighbours = {
        noise(3, 5.0), noise(8, 1e6), generated([](std::size_t) { return 0.0; }), noise(9, 1e-6),
        generated([](std::size_t n) { return n % 2 ? 1e9 : -1e9; })};
    for (std::size_t moved_to = 0; moved_to < kEmotionChannelCount; ++moved_to) {
        auto channels = loud_neighbours;
        // Swapping moves the quiet signal into each position in turn; when moved_to is 0 nothing
        // moves.
        std::swap(channels[0], channels[moved_to]);
        // Exact equality: bit-identical output is required whatever the neighbours hold, from zero
        // to ±1e9.
        EXPECT_EQ(welch(view(side_by_side(channels)))[moved_to], alone[0]) << "channel " << moved_to;
    }
}

}  // namespace
}  // namespace tolvo_sdk::algo
