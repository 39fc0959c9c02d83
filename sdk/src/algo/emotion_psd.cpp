#include "algo/emotion_psd.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kHop = kWelchSegment / 2;
constexpr std::size_t kSegments = (kEmotionWindowSamples - kWelchSegment) / kHop + 1;
constexpr double kBinWidth = kEmotionSampleRate / kWelchSegment;

}  // namespace

struct WelchSpectrum::Buffers {
    Buffers() {
        for (std::size_t k = 0; k < kWelchSegment; ++k) {
            window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kWelchSegment);
            window_power += window[k] * window[k];
        }
    }

    std::array<double, kWelchSegment> window{};
    double window_power = 0.0;
    std::array<EmotionDftSegment, kEmotionChannelCount> segments;  // detrended and windowed
    EmotionDftScratch dft;
    std::array<EmotionDftPower, 2> segment_power;
    EmotionSpectra power;
};

WelchSpectrum::WelchSpectrum() : buffers_(std::make_unique<Buffers>()) {}
WelchSpectrum::~WelchSpectrum() = default;
WelchSpectrum::WelchSpectrum(WelchSpectrum&&) noexcept = default;
WelchSpectrum& WelchSpectrum::operator=(WelchSpectrum&&) noexcept = default;

const EmotionSpectra& WelchSpectrum::operator()(EmotionRows signal) {
    auto& b = *buffers_;
    const double scale = kEmotionSampleRate * b.window_power;
    b.power = {};
    for (std::size_t s = 0; s < kSegments; ++s) {
        const auto segment = signal.subspan(s * kHop, kWelchSegment);
        EmotionRow mean{};
        for (const auto& row : segment)
            for (std::size_t c = 0; c < kEmotionChannelCount; ++c) mean[c] += row[c];
        for (auto& m : mean) m /= kWelchSegment;
        for (std::size_t k = 0; k < kWelchSegment; ++k)
            for (std::size_t c = 0; c < kEmotionChannelCount; ++c)
                b.segments[c][k] = (segment[k][c] - mean[c]) * b.window[k];

        // Channels in pairs; the last one is paired with itself.
        for (std::size_t c = 0; c < kEmotionChannelCount; c += 2) {
            const std::size_t other = std::min(c + 1, kEmotionChannelCount - 1);
            emotion_dft_power(b.segments[c], b.segments[other], b.dft, b.segment_power[0],
                              b.segment_power[1]);
            for (std::size_t i = 0; i < 2 && c + i < kEmotionChannelCount; ++i) {
                auto& power = b.power[c + i];
                for (std::size_t k = 0; k < kSpectrumBins; ++k) {
                    const double density = b.segment_power[i][k] / scale;
                    power[k] += (k == 0 || k == kSpectrumBins - 1) ? density : 2.0 * density;
                }
            }
        }
    }
    for (auto& spectrum : b.power)
        for (auto& bin : spectrum) bin /= kSegments;
    return b.power;
}

double band_power_bins(const EmotionSpectrum& spectrum, SpectrumBins bins) {
    double total = 0.0;
    for (std::size_t k = bins.first + 1; k <= bins.last; ++k)
        total += kBinWidth * (spectrum[k - 1] + spectrum[k]) / 2.0;
    return total;
}

}  // namespace tolvo_sdk::algo
