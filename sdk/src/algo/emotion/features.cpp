/*
 * Turns one emotion window into the 91 features. `prepare_` yields the per-channel signals,
 * `spectrum_` computes one spectrum per channel, from which every band power and the broadband
 * power are summed, and `emotion_time_features` supplies the Hjorth, moment and correlation
 * values. The asymmetry features are differences of log powers that the band loop has already
 * written, so that loop must run first.
 */
#include "algo/emotion/features.hpp"

#include <cmath>

#include "algo/emotion/moments.hpp"

namespace tolvo_sdk::algo {
namespace {

// Keeps log10 finite when a band holds zero power and keeps the ratio defined when broadband power
// is zero; with both zero the relative feature is exactly 1.
constexpr double kEpsilon = 1e-18;
constexpr std::size_t kBands = kEmotionBands.size();

constexpr SpectrumBins kBroadbandBins = bins_inside(kBroadband);
// Computed at compile time so that the bin ranges can be checked by the static_asserts below.
constexpr auto kBandBins = [] {
    std::array<SpectrumBins, kBands> bins{};
    for (std::size_t b = 0; b < kBands; ++b) bins[b] = bins_inside(kEmotionBands[b]);
    return bins;
}();
// Delta starts at 1 Hz, gamma stops short of 45 Hz, which the broadband range includes.
static_assert(kBandBins[0].first == 2 && kBandBins[0].last == 7);
static_assert(kBandBins[4].first == 60 && kBandBins[4].last == 89);
static_assert(kBroadbandBins.first == 2 && kBroadbandBins.last == 90);

}  // namespace

EmotionFeatures EmotionFeatureExtractor::extract(EmotionWindowView window) {
    EmotionFeatures features{};
    const auto channels = prepare_(window);

    // One spectrum per channel serves the five bands and the broadband range.
    const auto& spectra = spectrum_(channels);
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        const double broadband = band_power_bins(spectra[c], kBroadbandBins);
        for (std::size_t b = 0; b < kBands; ++b) {
            const double power = band_power_bins(spectra[c], kBandBins[b]);
            // Worked index: band 2 of channel 3 is absolute feature 23 and relative feature 28.
            features[kAbsolutePowerFeature + 10 * b + c] = std::log10(power + kEpsilon);
            features[kRelativePowerFeature + 10 * b + c] = (power + kEpsilon) / (broadband + kEpsilon);
        }
    }

    const auto t = emotion_time_features(channels);
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        features[50 + c] = t.activity[c];
        features[kMobilityFeature + c] = t.mobility[c];
        features[60 + c] = t.complexity[c];
        features[65 + c] = t.skewness[c];
        features[70 + c] = t.kurtosis[c];
    }
    for (std::size_t b = 0; b < kBands; ++b) {
        // With channels ordered M1, A1, M2, A2, REF1, this is log power of M2 minus M1 (a log
        // ratio); the next line is A2 minus A1.
        features[75 + b] = features[10 * b + 2] - features[10 * b + 0];
        features[80 + b] = features[10 * b + 3] - features[10 * b + 1];
    }
    // The six pair correlations fill features 85 to 90.
    for (std::size_t p = 0; p < t.correlations.size(); ++p) features[85 + p] = t.correlations[p];
    return features;
}

}  // namespace tolvo_sdk::algo
