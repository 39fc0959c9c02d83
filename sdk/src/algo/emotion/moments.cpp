#include "algo/emotion/moments.hpp"

#include <cmath>

namespace tolvo_sdk::algo {
namespace {

constexpr double kEpsilon = 1e-18;
constexpr std::size_t kSamples = kEmotionWindowSamples;
constexpr std::size_t kChannels = kEmotionChannelCount;
constexpr std::size_t kPairs = kEmotionCorrelationPairs.size();

// Rows are copied into locals and combined whole, channel by channel, so that the compiler
// keeps a row's channels in vector registers. Every sum still runs in index order.

EmotionRow difference(const EmotionRow& later, const EmotionRow& earlier) {
    EmotionRow d;
    for (std::size_t c = 0; c < kChannels; ++c) d[c] = later[c] - earlier[c];
    return d;
}

void add(EmotionRow& sum, const EmotionRow& value) {
    for (std::size_t c = 0; c < kChannels; ++c) sum[c] += value[c];
}

// Adds the square of value - mean.
void add_square(EmotionRow& sum, const EmotionRow& value, const EmotionRow& mean) {
    for (std::size_t c = 0; c < kChannels; ++c) {
        const double d = value[c] - mean[c];
        sum[c] += d * d;
    }
}

EmotionRow divided(EmotionRow sum, std::size_t count) {
    for (auto& s : sum) s /= static_cast<double>(count);
    return sum;
}

// The means of x, of its first differences d1 (x[i+1] - x[i]) and of its second
// differences d2 (d1[i+1] - d1[i]); d1 has one value less than x, d2 two.
struct Means {
    EmotionRow x, d1, d2;
};

Means means_of(EmotionRows x) {
    EmotionRow sum_x{}, sum_d1{}, sum_d2{};
    EmotionRow d1 = difference(x[1], x[0]);
    for (std::size_t i = 0; i + 2 < kSamples; ++i) {
        const EmotionRow next_d1 = difference(x[i + 2], x[i + 1]);
        add(sum_x, x[i]);
        add(sum_d1, d1);
        add(sum_d2, difference(next_d1, d1));
        d1 = next_d1;
    }
    add(sum_x, x[kSamples - 2]);
    add(sum_x, x[kSamples - 1]);
    add(sum_d1, d1);
    return {divided(sum_x, kSamples), divided(sum_d1, kSamples - 1), divided(sum_d2, kSamples - 2)};
}

// Sums of deviations from the means: powers 2 to 4 of x, squares of d1 and d2, and the
// products of the correlated pairs.
struct DeviationSums {
    EmotionRow x2{}, x3{}, x4{}, d1{}, d2{};
    std::array<double, kPairs> pairs{};
};

// Each sum is kept in a local and each loop does one kind of work, which is what lets the
// compiler put the channels of a row into vector registers.
void add_powers(EmotionRows x, const EmotionRow& mean, DeviationSums& sum) {
    EmotionRow x2 = sum.x2, x3 = sum.x3, x4 = sum.x4;
    std::array<double, kPairs> pairs = sum.pairs;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const EmotionRow d = difference(x[i], mean);
        EmotionRow square, cube, fourth;
        for (std::size_t c = 0; c < kChannels; ++c) square[c] = d[c] * d[c];
        for (std::size_t c = 0; c < kChannels; ++c) cube[c] = square[c] * d[c];
        for (std::size_t c = 0; c < kChannels; ++c) fourth[c] = cube[c] * d[c];
        add(x2, square);
        add(x3, cube);
        add(x4, fourth);
        for (std::size_t p = 0; p < kPairs; ++p) {
            const auto [u, v] = kEmotionCorrelationPairs[p];
            pairs[p] += d[u] * d[v];
        }
    }
    sum.x2 = x2;
    sum.x3 = x3;
    sum.x4 = x4;
    sum.pairs = pairs;
}

void add_difference_squares(EmotionRows x, const Means& mean, DeviationSums& sum) {
    EmotionRow d1_sum = sum.d1, d2_sum = sum.d2;
    EmotionRow d1 = difference(x[1], x[0]);
    for (std::size_t i = 0; i + 2 < kSamples; ++i) {
        const EmotionRow next_d1 = difference(x[i + 2], x[i + 1]);
        add_square(d1_sum, d1, mean.d1);
        add_square(d2_sum, difference(next_d1, d1), mean.d2);
        d1 = next_d1;
    }
    add_square(d1_sum, d1, mean.d1);
    sum.d1 = d1_sum;
    sum.d2 = d2_sum;
}

DeviationSums deviation_sums(EmotionRows x, const Means& mean) {
    DeviationSums sum;
    add_powers(x, mean.x, sum);
    add_difference_squares(x, mean, sum);
    return sum;
}

}  // namespace

EmotionTimeFeatures emotion_time_features(EmotionRows x) {
    const auto mean = means_of(x);
    const auto sum = deviation_sums(x, mean);
    EmotionTimeFeatures f;
    for (std::size_t c = 0; c < kChannels; ++c) {
        const double m2 = sum.x2[c] / static_cast<double>(kSamples);
        const double m3 = sum.x3[c] / static_cast<double>(kSamples);
        const double m4 = sum.x4[c] / static_cast<double>(kSamples);
        const double var_d1 = sum.d1[c] / static_cast<double>(kSamples - 1);
        const double var_d2 = sum.d2[c] / static_cast<double>(kSamples - 2);
        f.activity[c] = std::log10(m2 + kEpsilon);
        f.mobility[c] = std::sqrt((var_d1 + kEpsilon) / (m2 + kEpsilon));
        f.complexity[c] = std::sqrt((var_d2 + kEpsilon) / (var_d1 + kEpsilon)) / f.mobility[c];
        f.skewness[c] = m3 / std::pow(m2, 1.5);
        f.kurtosis[c] = m4 / (m2 * m2) - 3.0;
    }
    for (std::size_t p = 0; p < kPairs; ++p) {
        const auto [u, v] = kEmotionCorrelationPairs[p];
        f.correlations[p] = sum.pairs[p] / std::sqrt(sum.x2[v] * sum.x2[u]);
    }
    return f;
}

}  // namespace tolvo_sdk::algo
