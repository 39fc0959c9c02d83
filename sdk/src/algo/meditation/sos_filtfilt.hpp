#pragma once
// Zero-phase filtering through a cascade of second-order sections, with the conventions of
// SciPy's sosfiltfilt defaults: odd extension at both ends, each pass started from the
// cascade's steady state for a step of the pass's first sample, forward then backward.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace tolvo_sdk::algo {

// Sections and states are held inline (no heap, trivially destructible, so a shared
// design outlives every thread at exit), which bounds a cascade's length.
inline constexpr std::size_t kMaxSosSections = 16;

// One biquad, b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2 (a[0] is 1).
struct SosSection {
    std::array<double, 3> b;
    std::array<double, 3> a;
};

// Samples of odd extension at each end: three times the cascade's tap count, which drops
// by one for each section pair that is really first order (b2 and a2 both 0).
constexpr std::size_t sosfiltfilt_padlen(std::span<const SosSection> sections) {
    std::size_t zero_b2 = 0;
    std::size_t zero_a2 = 0;
    for (const auto& section : sections) {
        if (section.b[2] == 0.0) ++zero_b2;
        if (section.a[2] == 0.0) ++zero_a2;
    }
    return 3 * (2 * sections.size() + 1 - std::min(zero_b2, zero_a2));
}

class SosFiltFilt {
public:
    using State = std::array<double, 2>;

    // std::invalid_argument for more than kMaxSosSections sections, a section whose a[0]
    // is not 1, or one with a pole at z = 1 (no steady state exists).
    explicit SosFiltFilt(std::span<const SosSection> sections);

    std::span<const SosSection> sections() const { return std::span(sections_).first(count_); }
    // Each section's state in the steady state of the whole cascade for a unit step
    // (SciPy's sosfilt_zi).
    std::span<const State> step_states() const { return std::span(step_states_).first(count_); }
    std::size_t padlen() const { return padlen_; }
    std::size_t scratch_size(std::size_t length) const { return length + 2 * padlen_; }

    // Filters `input` into `output` (same size; may be the same memory), using at least
    // scratch_size(input.size()) values of `scratch` and allocating nothing.
    // std::invalid_argument when the sizes do not fit or the input is not longer than
    // padlen(), which odd extension needs.
    void apply(std::span<const double> input, std::span<double> output, std::span<double> scratch) const;

private:
    void check_sizes(std::size_t input, std::size_t output, std::size_t scratch) const;
    void extend_odd(std::span<const double> input, std::span<double> extended) const;
    // Runs the cascade in place over `signal`, forward or from its end back to its start.
    void filter_in_place(std::span<double> signal, bool backward) const;

    std::array<SosSection, kMaxSosSections> sections_{};
    std::array<State, kMaxSosSections> step_states_{};
    std::size_t count_ = 0;
    std::size_t padlen_ = 0;
};

}  // namespace tolvo_sdk::algo
