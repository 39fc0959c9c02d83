#include "algo/emotion/median.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvo_sdk::algo {
namespace {

// A comparison-based selection over noisy EEG mispredicts about every other comparison.
// Instead the samples are first counted into buckets of equal width between their
// minimum and maximum, which needs no branch on the data, and only the few samples of the
// buckets that hold the two middle ranks are selected by comparison.

constexpr std::size_t kSamples = kEmotionWindowSamples;
constexpr std::size_t kUpper = kSamples / 2;  // ranks kUpper - 1 and kUpper are the middle
constexpr std::size_t kBuckets = 1024;
using Bucket = std::uint16_t;

struct Range {
    float low, high;
    bool any_nan;
};

Range range_of(std::span<const float, kSamples> samples) {
    Range r{samples[0], samples[0], false};
    for (const float x : samples) {
        r.any_nan |= x != x;
        r.low = x < r.low ? x : r.low;
        r.high = x > r.high ? x : r.high;
    }
    return r;
}

// The mean of ranks kUpper - 1 and kUpper of `values` (reordered).
double middle_of(std::span<float> values, std::size_t rank) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    const double a = values[rank];
    const double b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(rank) + 1, values.end());
    return (a + b) * 0.5;
}

}  // namespace

double emotion_channel_median(std::span<const float, kSamples> samples) {
    const Range range = range_of(samples);
    if (range.any_nan) return std::numeric_limits<double>::quiet_NaN();

    std::array<float, kSamples> candidates;
    const double width = static_cast<double>(range.high) - static_cast<double>(range.low);
    if (!(width > 0.0) || !std::isfinite(width)) {
        // Flat, or reaching to infinity: no buckets to split into.
        std::copy(samples.begin(), samples.end(), candidates.begin());
        return middle_of(candidates, kUpper - 1);
    }

    // Bucket numbers grow with the sample (every step below is monotonic), so the buckets
    // keep the samples' order.
    const double scale = static_cast<double>(kBuckets - 1) / width;
    std::array<Bucket, kSamples> bucket;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double offset = (static_cast<double>(samples[i]) - static_cast<double>(range.low)) * scale;
        bucket[i] = static_cast<Bucket>(std::min(offset, static_cast<double>(kBuckets - 1)));
    }
    // Neighbouring samples mostly share a bucket; counting them in turn into separate tallies
    // keeps each increment from waiting for the one before.
    constexpr std::size_t kTallies = 4;
    std::array<std::array<std::uint16_t, kBuckets>, kTallies> tally{};
    for (std::size_t i = 0; i < kSamples; i += kTallies)
        for (std::size_t t = 0; t < kTallies; ++t) ++tally[t][bucket[i + t]];
    const auto count = [&](Bucket b) { return tally[0][b] + tally[1][b] + tally[2][b] + tally[3][b]; };

    // The buckets of ranks kUpper - 1 and kUpper, and how many samples lie below them.
    std::size_t below = 0;
    Bucket first = 0;
    while (below + count(first) < kUpper) below += count(first++);
    Bucket last = first;
    for (std::size_t through = below + count(first); through < kUpper + 1;) through += count(++last);

    std::size_t kept = 0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        candidates[kept] = samples[i];
        kept += static_cast<Bucket>(bucket[i] - first) <= last - first;
    }
    return middle_of(std::span(candidates).first(kept), kUpper - 1 - below);
}

}  // namespace tolvo_sdk::algo
