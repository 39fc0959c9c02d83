/*
 * Implements SosFiltFilt. The constructor copies up to kMaxSosSections sections and precomputes
 * each one's step state, scaled by the DC gain of the sections before it. apply() checks sizes and
 * writes the odd-extended signal into the caller's scratch. It runs the cascade forward then
 * backward there in place, and copies out the middle. Each pass seeds the precomputed states with
 * its first sample, so no allocation happens after construction.
 */
#include "algo/meditation/sos_filtfilt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tolvo_sdk::algo {
namespace {

// Solves (I - A) z = B for the transposed direct form II state of one biquad, where A is
// its state transition and B its input vector: the state it settles in for a unit step.
SosFiltFilt::State unit_step_state(const SosSection& section) {
    const auto& [b0, b1, b2] = section.b;
    const double a1 = section.a[1];
    const double a2 = section.a[2];
    // 1 + a1 + a2 is the denominator evaluated at z = 1; zero means a pole at z = 1 and no finite
    // steady state.
    const double dc_denominator = 1.0 + a1 + a2;
    if (dc_denominator == 0.0) throw std::invalid_argument("second-order section has a pole at z = 1");
    // Substituting y = b0·x + z0 into the state update gives z0' = (b1 − a1·b0)·x − a1·z0 + z1 and
    // z1' = (b2 − a2·b0)·x − a2·z0.
    const double input0 = b1 - a1 * b0;
    const double input1 = b2 - a2 * b0;
    // Setting z0' = z0 and z1' = z1 with x = 1 and adding the two equations gives z0·(1 + a1 + a2)
    // = input0 + input1.
    const double z0 = (input0 + input1) / dc_denominator;
    return {z0, input1 - a2 * z0};
}

// The section's response at z = 1. A numerator of {1, -2, 1} sums to 0, so that section's DC gain
// is 0.
double dc_gain(const SosSection& section) {
    const auto& b = section.b;
    const auto& a = section.a;
    return ((b[0] + b[1]) + b[2]) / ((a[0] + a[1]) + a[2]);
}

}  // namespace

SosFiltFilt::SosFiltFilt(std::span<const SosSection> sections)
    : count_(sections.size()), padlen_(sosfiltfilt_padlen(sections)) {
    // Checked before the loop writes into the fixed-size arrays.
    if (count_ > kMaxSosSections) throw std::invalid_argument("too many second-order sections");
    // A later section sees the step scaled by the DC gain of the ones before it.
    double scale = 1.0;
    for (std::size_t s = 0; s < count_; ++s) {
        const auto& section = sections[s];
        if (section.a[0] != 1.0) throw std::invalid_argument("second-order section a[0] must be 1");
        const auto state = unit_step_state(section);
        sections_[s] = section;
        // In the band-pass design the third section's gain is 0, so the fourth section's step
        // state is scaled to zero.
        step_states_[s] = {scale * state[0], scale * state[1]};
        scale *= dc_gain(section);
    }
}

void SosFiltFilt::apply(std::span<const double> input, std::span<double> output,
                        std::span<double> scratch) const {
    check_sizes(input.size(), output.size(), scratch.size());
    // Only the first scratch_size entries are used; a larger scratch is accepted.
    const auto extended = scratch.first(scratch_size(input.size()));
    extend_odd(input, extended);
    filter_in_place(extended, false);
    filter_in_place(extended, true);
    // Drops padlen_ samples at each end, leaving the filtered original span.
    const auto kept = extended.subspan(padlen_, input.size());
    // Output may alias input, because the input was already copied into scratch.
    std::copy(kept.begin(), kept.end(), output.begin());
}

void SosFiltFilt::check_sizes(std::size_t input, std::size_t output, std::size_t scratch) const {
    if (input <= padlen_)
        throw std::invalid_argument(fmt::format(
            "The length of the input vector x must be greater than padlen, which is {}.", padlen_));
    if (output != input) throw std::invalid_argument("sosfiltfilt output size differs from input");
    if (scratch < scratch_size(input)) throw std::invalid_argument("sosfiltfilt scratch too small");
}

void SosFiltFilt::extend_odd(std::span<const double> input, std::span<double> extended) const {
    const std::size_t n = input.size();
    const double first = input.front();
    const double last = input.back();
    for (std::size_t i = 0; i < padlen_; ++i) {
        // Point reflection through each end: with padlen 3 and input 1 2 3 4 5, the extension is
        // -2 -1 0 | 1 2 3 4 5 | 6 7 8. Indexing input[padlen_] and input[n - 2 - i] needs n >
        // padlen_.
        extended[i] = 2.0 * first - input[padlen_ - i];
        extended[padlen_ + n + i] = 2.0 * last - input[n - 2 - i];
    }
    std::copy(input.begin(), input.end(), extended.begin() + static_cast<std::ptrdiff_t>(padlen_));
}

void SosFiltFilt::filter_in_place(std::span<double> signal, bool backward) const {
    // The pass starts in the steady state for a step of its first sample.
    const double start = backward ? signal.back() : signal.front();
    std::array<State, kMaxSosSections> state{};
    for (std::size_t s = 0; s < count_; ++s)
        state[s] = {step_states_[s][0] * start, step_states_[s][1] * start};

    const auto step = [&](double& sample) {
        double x = sample;
        for (std::size_t s = 0; s < count_; ++s) {
            const auto& [b, a] = sections_[s];
            auto& z = state[s];
            // Transposed direct form II: each section's output feeds the next section as x.
            const double y = b[0] * x + z[0];
            z[0] = b[1] * x - a[1] * y + z[1];
            z[1] = b[2] * x - a[2] * y;
            x = y;
        }
        sample = x;
    };
    // Reverse iterators run the backward pass without reversing the buffer, so the samples stay in
    // their original order.
    if (backward)
        std::for_each(signal.rbegin(), signal.rend(), step);
    else
        std::for_each(signal.begin(), signal.end(), step);
}

}  // namespace tolvo_sdk::algo
