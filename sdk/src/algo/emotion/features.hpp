#pragma once
// The 91 features of an emotion window, in 64-bit arithmetic:
//   10*b + c      log10 absolute power of band b (delta..gamma) of channel c
//   10*b + 5 + c  that power relative to the channel's broadband power
//   50 + c, 55 + c, 60 + c   Hjorth activity, mobility, complexity
//   65 + c, 70 + c           skewness, excess kurtosis
//   75 + b, 80 + b           band asymmetries M2 - M1 and A2 - A1
//   85 to 90                 correlations of channel pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)

#include <array>

#include "algo/emotion/forest.hpp"
#include "algo/emotion/psd.hpp"
#include "algo/emotion/window.hpp"

namespace tolvo_sdk::algo {

using EmotionFeatures = std::array<double, kEmotionFeatureCount>;

inline constexpr std::size_t kAbsolutePowerFeature = 0;   // + 10*b + c
inline constexpr std::size_t kRelativePowerFeature = 5;   // + 10*b + c
inline constexpr std::size_t kMobilityFeature = 55;       // + c
inline constexpr std::size_t kGammaRelativeFeature = 45;  // + c

// Keeps its buffers between windows, so a window allocates nothing; move-only.
class EmotionFeatureExtractor {
public:
    EmotionFeatures extract(EmotionWindowView window);

private:
    EmotionChannelPreparation prepare_;
    WelchSpectrum spectrum_;
};

}  // namespace tolvo_sdk::algo
