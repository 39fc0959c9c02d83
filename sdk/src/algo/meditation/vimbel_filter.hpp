#pragma once
// The meditation model's default preprocessing: a fixed causal IIR cascade, a band-pass
// stage (about -3 dB at 2 and 45 Hz at 256 Hz) followed by a 50 Hz notch, in 64-bit
// arithmetic with a fixed order of operations so results are reproducible to the bit.

#include <array>
#include <span>

namespace tolvo_sdk::algo {

class VimbelFilter {
public:
    // Starts from rest: every earlier input and intermediate value is 0.
    VimbelFilter() = default;

    double step(double x);

    // Filters a whole channel from rest into `output`, which must have the size of `input`
    // (std::invalid_argument otherwise). The float overload is the preprocessing itself,
    // each result stored as 32 bits, and may filter in place; the double one gives the
    // values before that rounding.
    static void filter(std::span<const float> input, std::span<float> output);
    static void filter(std::span<const float> input, std::span<double> output);

    // Filters several channels of one length side by side, each from rest and with the very
    // arithmetic of `filter`; sample t of channels[j] goes to output[t * channels.size() + j].
    // Quicker than one channel after another: their recursions overlap. std::invalid_argument
    // when the channels' lengths differ or `output` does not hold them all.
    static void filter_interleaved(std::span<const std::span<const float>> channels, std::span<float> output);

private:
    // [0] is the previous sample's value, [3] the one four samples back.
    std::array<double, 4> v_{};
    std::array<double, 4> w_{};
};

}  // namespace tolvo_sdk::algo
