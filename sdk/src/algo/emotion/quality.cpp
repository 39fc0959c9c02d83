/*
 * Sets one reason bit for each of four independent checks of a window's features, measured against
 * the medians, scales and thresholds in EmotionQcParams. A mask of 0 means the window passes. It
 * also turns a mask into the bracketed list of names that the log shows.
 */
#include "algo/emotion/quality.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace tolvo_sdk::algo {
namespace {

constexpr double kEpsilon = 1e-18;

// Names are written in this order, whatever order the bits were set in.
constexpr std::pair<EmotionRejectReason, std::string_view> kReasonNames[] = {
    {EmotionRejectReason::NonFiniteOrFlat, "NonFiniteOrFlat"},
    {EmotionRejectReason::BroadbandPowerOutlier, "BroadbandPowerOutlier"},
    {EmotionRejectReason::HighFrequencyEmgLike, "HighFrequencyEmgLike"},
    {EmotionRejectReason::MobilityTransient, "MobilityTransient"},
};

std::uint32_t bit(EmotionRejectReason reason) {
    return static_cast<std::uint32_t>(reason);
}

// The channel's broadband power back from its five log band powers, leaving out NaNs.
double broadband_log_power(const EmotionFeatures& f, std::size_t channel) {
    double sum = 0.0;
    for (std::size_t b = 0; b < kEmotionBands.size(); ++b) {
        // Absolute log powers sit at a stride of 10 per band, one per channel. Log powers of 1 and
        // 2 give 10 + 100 = 110 and a result of about 2.04.
        const double log_power = f[kAbsolutePowerFeature + 10 * b + channel];
        if (!std::isnan(log_power)) sum += std::pow(10.0, log_power);
    }
    // If every band is NaN, the sum is 0 and the result is log10(1e-18) = -18.
    return std::log10(sum + kEpsilon);
}

// Channels whose value lies more than `z` scales from the median. NaN never counts.
template <typename Value>
std::size_t outlying_channels(Value value, const std::array<double, kEmotionChannelCount>& median,
                              const std::array<double, kEmotionChannelCount>& scale, double z) {
    // A NaN value fails the comparison, so it adds nothing to the count.
    std::size_t count = 0;
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c)
        if (std::fabs(value(c) - median[c]) / scale[c] > z) ++count;
    return count;
}

}  // namespace

std::uint32_t emotion_quality_mask(const EmotionFeatures& f, const EmotionQcParams& qc) {
    std::uint32_t mask = 0;
    const auto finite = std::count_if(f.begin(), f.end(), [](double x) { return std::isfinite(x); });
    // Fewer than 99% finite sets the bit: 99 finite features of 101 is 0.980.
    if (static_cast<double>(finite) / static_cast<double>(f.size()) < 0.99)
        mask |= bit(EmotionRejectReason::NonFiniteOrFlat);

    const auto broad = [&](std::size_t c) { return broadband_log_power(f, c); };
    if (outlying_channels(broad, qc.broad_median, qc.broad_scale, qc.z_threshold) >= 2)
        mask |= bit(EmotionRejectReason::BroadbandPowerOutlier);

    // Counts channels whose gamma share exceeds the threshold; three or more set the bit.
    std::size_t gamma_heavy = 0;
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c)
        if (f[kGammaRelativeFeature + c] > qc.gamma_ratio_threshold) ++gamma_heavy;
    if (gamma_heavy >= 3) mask |= bit(EmotionRejectReason::HighFrequencyEmgLike);

    const auto mobility = [&](std::size_t c) { return f[kMobilityFeature + c]; };
    if (outlying_channels(mobility, qc.mobility_median, qc.mobility_scale, qc.z_threshold) >= 2)
        mask |= bit(EmotionRejectReason::MobilityTransient);
    return mask;
}

// Mask 0xA gives "[BroadbandPowerOutlier, MobilityTransient]" and mask 0 gives "[]". Bits outside
// the table are ignored.
std::string emotion_reason_names(std::uint32_t mask) {
    std::string out = "[";
    for (const auto& [reason, name] : kReasonNames) {
        if ((mask & bit(reason)) == 0) continue;
        // A size above 1 means a name already follows "[".
        if (out.size() > 1) out += ", ";
        out += name;
    }
    return out + "]";
}

}  // namespace tolvo_sdk::algo
