#pragma once
// Power spectral density of the five prepared emotion channels by Welch's method (periodic
// Hann window of 512 samples, half overlap, constant detrending, density scaling: SciPy's
// welch at 256 Hz), and band powers integrated over it.

#include <array>
#include <cstddef>
#include <memory>

#include "algo/emotion/window.hpp"

namespace tolvo_sdk::algo {

inline constexpr std::size_t kWelchSegment = 512;
inline constexpr std::size_t kSpectrumBins = kWelchSegment / 2 + 1;  // bin k is k * 0.5 Hz
using EmotionSpectrum = std::array<double, kSpectrumBins>;
using EmotionSpectra = std::array<EmotionSpectrum, kEmotionChannelCount>;

// Keeps the transform's plan, its window table and its buffers between windows; move-only.
class WelchSpectrum {
public:
    WelchSpectrum();
    ~WelchSpectrum();
    WelchSpectrum(WelchSpectrum&&) noexcept;
    WelchSpectrum& operator=(WelchSpectrum&&) noexcept;

    // The spectra of all five channels; valid until the next call.
    const EmotionSpectra& operator()(EmotionRows signal);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// A frequency range [low, high), or [low, high] when `includes_high`.
struct FrequencyBand {
    double low;
    double high;
    bool includes_high = false;
};

inline constexpr std::array<FrequencyBand, 5> kEmotionBands = {{
    {1.0, 4.0},    // delta
    {4.0, 8.0},    // theta
    {8.0, 13.0},   // alpha
    {13.0, 30.0},  // beta
    {30.0, 45.0},  // gamma
}};
inline constexpr FrequencyBand kBroadband = {1.0, 45.0, true};

// The bins whose frequency lies inside a band, first to last.
struct SpectrumBins {
    std::size_t first;
    std::size_t last;
};

constexpr SpectrumBins bins_inside(const FrequencyBand& band) {
    SpectrumBins bins{kSpectrumBins, 0};
    for (std::size_t k = 0; k < kSpectrumBins; ++k) {
        const double f = static_cast<double>(k) * (kEmotionSampleRate / kWelchSegment);
        const bool inside = f >= band.low && (band.includes_high ? f <= band.high : f < band.high);
        if (!inside) continue;
        if (bins.first == kSpectrumBins) bins.first = k;
        bins.last = k;
    }
    return bins;
}

// The trapezoidal integral of the spectrum over the bins.
double band_power_bins(const EmotionSpectrum& spectrum, SpectrumBins bins);

}  // namespace tolvo_sdk::algo
