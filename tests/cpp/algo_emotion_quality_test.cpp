/*
 * Checks `emotion_quality_mask` on feature vectors that start from a calm window exactly at the
 * reference values and change a few features per case, and checks that `emotion_reason_names`
 * lists reasons by ascending bit. The bits, from lowest, are non-finite input, broadband power
 * outlier, gamma-heavy channels and mobility off its reference. The table shows that a single odd
 * channel sets no bit, that outlier and mobility bits need two channels strictly beyond the
 * threshold and that the gamma bit needs three channels strictly above it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algo/emotion/quality.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every band power 1 (log 0) so each channel's broadband power is 5, gamma share 0.2,
// mobility 1; the references sit exactly there.
EmotionFeatures calm_features() {
    // Zero-initialised band powers are log 0, that is power 1, matching the comment above.
    EmotionFeatures f{};
    for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
        f[kGammaRelativeFeature + c] = 0.2;
        f[kMobilityFeature + c] = 1.0;
    }
    return f;
}

EmotionQcParams references() {
    EmotionQcParams qc;
    // The broadband median is log10(5), the calm channels' broadband power, so every calm z is 0.
    qc.broad_median.fill(std::log10(5.0));
    qc.broad_scale.fill(1.0);
    qc.mobility_median.fill(1.0);
    qc.mobility_scale.fill(0.25);
    qc.z_threshold = 2.0;
    qc.gamma_ratio_threshold = 0.5;
    return qc;
}

// Every band of the channel at log power `level`.
void set_band_powers(EmotionFeatures& f, std::size_t channel, double level) {
    // Bands are 10 features apart and channels are adjacent within a band, so band b of channel c
    // is at kAbsolutePowerFeature + 10b + c.
    for (std::size_t b = 0; b < 5; ++b) f[kAbsolutePowerFeature + 10 * b + channel] = level;
}

struct MaskCase {
    const char* name;
    std::function<void(EmotionFeatures&)> change;
    std::uint32_t mask;
};

TEST(EmotionQuality, MaskTable) {
    // Level 3 gives a broadband power of 5000, log10 5 + 3, so z = 3 with scale 1, past the
    // threshold of 2. Mobility 1.5 gives (1.5 − 1)/0.25 = 2, which sits exactly on the threshold
    // and is not flagged.
    const std::vector<MaskCase> cases = {
        {"calm window", [](auto&) {}, 0},
        {"one loud channel", [](auto& f) { set_band_powers(f, 2, 3.0); }, 0},
        {"two loud channels", [](auto& f) { set_band_powers(f, 0, 3.0), set_band_powers(f, 4, -3.0); }, 0x2},
        {"two channels exactly z scales off",
         [](auto& f) {
             // log10(5 * 100) - log10(5) is 2 only up to rounding; mobility gives an exact edge instead.
             f[kMobilityFeature + 0] = 1.5, f[kMobilityFeature + 1] = 0.5;
         },
         0},
        {"two mobilities just past z scales",
         [](auto& f) { f[kMobilityFeature + 0] = 1.5000001, f[kMobilityFeature + 3] = 0.4999999; }, 0x8},
        {"two gamma-heavy channels",
         [](auto& f) { f[kGammaRelativeFeature + 0] = f[kGammaRelativeFeature + 1] = 0.9; }, 0},
        {"three gamma-heavy channels, one at the threshold",
         [](auto& f) {
             f[kGammaRelativeFeature + 0] = f[kGammaRelativeFeature + 1] = 0.9;
             f[kGammaRelativeFeature + 2] = 0.5;
         },
         0},
        {"three gamma-heavy channels and two mobilities off",
         [](auto& f) {
             // Gamma 0.6 on three channels sets 0x4; mobilities 3.0 and 0.1 give z = 8 and 3.6,
             // setting 0x8.
             f[kGammaRelativeFeature + 1] = f[kGammaRelativeFeature + 2] = f[kGammaRelativeFeature + 4] = 0.6;
             f[kMobilityFeature + 2] = 3.0, f[kMobilityFeature + 4] = 0.1;
         },
         0xC},
        {"one NaN feature", [](auto& f) { f[67] = kNaN; }, 0x1},
        {"one infinite feature", [](auto& f) { f[88] = -std::numeric_limits<double>::infinity(); }, 0x1},
        {"NaN band powers are left out of the broadband power",
         [](auto& f) {
             set_band_powers(f, 0, 3.0), set_band_powers(f, 1, 3.0);
             // Each of the two loud channels then sums four finite bands, 4000, log about 3.6, so
             // z is about 2.9 and both are still outliers, while the NaNs set 0x1.
             f[kAbsolutePowerFeature + 20 + 0] = f[kAbsolutePowerFeature + 30 + 1] = kNaN;
         },
         0x1 | 0x2},
        {"NaN mobilities never count as off",
         [](auto& f) { f[kMobilityFeature + 0] = f[kMobilityFeature + 1] = kNaN; }, 0x1},
        {"everything",
         [](auto& f) {
             for (std::size_t c = 0; c < 5; ++c) {
                 set_band_powers(f, c, 4.0);
                 f[kGammaRelativeFeature + c] = 0.8;
                 f[kMobilityFeature + c] = 9.0;
             }
             // One NaN on top of every other fault, so all four bits are set.
             f[60] = kNaN;
         },
         0xF},
    };
    const auto qc = references();
    for (const auto& c : cases) {
        auto features = calm_features();
        c.change(features);
        EXPECT_EQ(emotion_quality_mask(features, qc), c.mask) << c.name;
    }
}

TEST(EmotionQuality, ReasonNamesInBitOrder) {
    EXPECT_EQ(emotion_reason_names(0x1), "[NonFiniteOrFlat]");
    EXPECT_EQ(emotion_reason_names(0xC), "[HighFrequencyEmgLike, MobilityTransient]");
    EXPECT_EQ(emotion_reason_names(0xA), "[BroadbandPowerOutlier, MobilityTransient]");
    EXPECT_EQ(emotion_reason_names(0xF),
              "[NonFiniteOrFlat, BroadbandPowerOutlier, HighFrequencyEmgLike, MobilityTransient]");
}

}  // namespace
}  // namespace tolvo_sdk::algo
