#include "algo/emotion/bandpass.hpp"

#include <cstddef>

namespace tolvo_sdk::algo {
namespace {

struct Section {
    double b0, b1, b2, a1, a2;  // a0 is 1
    double z1, z2;              // the cascade's steady state for a unit input
};

constexpr std::size_t kSectionCount = 4;
constexpr std::array<Section, kSectionCount> kSections = {{
    {0.028779340909098252, 0.057558681818196504, 0.028779340909098252, -0.5279003366575388,
     0.10693069693164378, 0.17003124232508318, 0.00752038668648066},
    {1.0, 2.0, 1.0, -0.682974744386553, 0.5044509784006797, 0.7692543467161234, -0.28953071783463524},
    {1.0, -2.0, 1.0, -1.9537861323581454, 0.9544171333045115, -0.9680649299504583, 0.9680649299504512},
    {1.0, -2.0, 1.0, -1.981317176729763, 0.981920666311718, -0.0, 0.0},
}};

constexpr std::size_t kRows = std::tuple_size_v<EmotionBandpassRows>;

// One pass of the cascade in transposed direct form II, each section started in its steady
// state for the pass's first sample; `Step` -1 runs from the last row to the first, which is
// filtering the reversed signal. All four sections advance together sample by sample: a
// section's recurrence only waits for its own previous sample, so the four (and the five
// channels) overlap instead of running one after another.
template <std::ptrdiff_t Step>
void filter_pass(EmotionBandpassRows& rows) {
    EmotionRow* row = Step > 0 ? rows.data() : rows.data() + (kRows - 1);
    std::array<EmotionRow, kSectionCount> z1, z2;
    for (std::size_t s = 0; s < kSectionCount; ++s) {
        for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
            z1[s][c] = kSections[s].z1 * (*row)[c];
            z2[s][c] = kSections[s].z2 * (*row)[c];
        }
    }
    for (std::size_t n = 0; n < kRows; ++n, row += Step) {
        EmotionRow value = *row;
        for (std::size_t s = 0; s < kSectionCount; ++s) {
            const Section& k = kSections[s];
            for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
                const double in = value[c];
                const double y = k.b0 * in + z1[s][c];
                z1[s][c] = k.b1 * in - k.a1 * y + z2[s][c];
                z2[s][c] = k.b2 * in - k.a2 * y;
                value[c] = y;
            }
        }
        *row = value;
    }
}

}  // namespace

void emotion_bandpass_filter(EmotionBandpassRows& rows) {
    const auto signal = emotion_bandpass_signal(rows);
    constexpr std::size_t last = kEmotionWindowSamples - 1;
    for (std::size_t i = 0; i < kEmotionBandpassPad; ++i) {
        auto& before = rows[i];
        auto& after = rows[kEmotionBandpassPad + kEmotionWindowSamples + i];
        for (std::size_t c = 0; c < kEmotionChannelCount; ++c) {
            before[c] = 2.0 * signal[0][c] - signal[kEmotionBandpassPad - i][c];
            after[c] = 2.0 * signal[last][c] - signal[last - 1 - i][c];
        }
    }
    filter_pass<1>(rows);
    filter_pass<-1>(rows);
}

}  // namespace tolvo_sdk::algo
