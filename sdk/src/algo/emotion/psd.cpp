#include "algo/emotion/psd.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <unsupported/Eigen/FFT>

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kHop = kWelchSegment / 2;
constexpr std::size_t kSegments = (kEmotionWindowSamples - kWelchSegment) / kHop + 1;
constexpr double kBinWidth = kEmotionSampleRate / kWelchSegment;

}  // namespace

struct WelchSpectrum::Buffers {
    Buffers() {
        fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
        // The plan and its twiddles are made on the first transform of a length: make them now,
        // so that no window pays for them.
        segment.fill(0.0);
        fft.fwd(bins.data(), segment.data(), kWelchSegment);
        for (std::size_t k = 0; k < kWelchSegment; ++k) {
            window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kWelchSegment);
            window_power += window[k] * window[k];
        }
    }

    std::array<double, kWelchSegment> window{};
    double window_power = 0.0;
    Eigen::FFT<double> fft;
    std::array<double, kWelchSegment> segment;  // one channel's, detrended and windowed
    std::array<std::complex<double>, kSpectrumBins> bins;
    EmotionSpectra power;
};

WelchSpectrum::WelchSpectrum() : buffers_(std::make_unique<Buffers>()) {}
WelchSpectrum::~WelchSpectrum() = default;
WelchSpectrum::WelchSpectrum(WelchSpectrum&&) noexcept = default;
WelchSpectrum& WelchSpectrum::operator=(WelchSpectrum&&) noexcept = default;

const EmotionSpectra& WelchSpectrum::operator()(EmotionRows signal) {
    auto& b = *buffers_;
    b.power = {};
    for (std::size_t s = 0; s < kSegments; ++s) {
        const auto segment = signal.subspan(s * kHop, kWelchSegment);
        EmotionRow mean{};
        for (const auto& row : segment)
            for (std::size_t c = 0; c < kEmotionChannelCount; ++c) mean[c] += row[c];
        for (auto& m : mean) m /= kWelchSegment;
        for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
            for (std::size_t k = 0; k < kWelchSegment; ++k)
                b.segment[k] = (segment[k][c] - mean[c]) * b.window[k];
            b.fft.fwd(b.bins.data(), b.segment.data(), kWelchSegment);
            auto& power = b.power[c];
            for (std::size_t k = 0; k < kSpectrumBins; ++k) power[k] += std::norm(b.bins[k]);
        }
    }
    // Density scaling and the mean over segments in one factor; every bin but the first and
    // the last also stands for its mirror image.
    const double density = 1.0 / (kEmotionSampleRate * b.window_power * kSegments);
    for (auto& spectrum : b.power)
        for (std::size_t k = 0; k < kSpectrumBins; ++k)
            spectrum[k] *= (k == 0 || k == kSpectrumBins - 1) ? density : 2.0 * density;
    return b.power;
}

double band_power_bins(const EmotionSpectrum& spectrum, SpectrumBins bins) {
    double total = 0.0;
    for (std::size_t k = bins.first + 1; k <= bins.last; ++k)
        total += kBinWidth * (spectrum[k - 1] + spectrum[k]) / 2.0;
    return total;
}

}  // namespace tolvo_sdk::algo
