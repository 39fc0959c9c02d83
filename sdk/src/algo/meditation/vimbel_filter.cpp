#include "algo/meditation/vimbel_filter.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace tolvo_sdk::algo {
namespace {

constexpr double c0 = 2.5325153845060853;
constexpr double c1 = -2.3502814714130107;
constexpr double c2 = 1.0543270163749199;
constexpr double c3 = -0.238202705171615;
constexpr double c4 = 0.15697370754462447;
constexpr double c5 = 1.3024222152472862;
constexpr double c6 = -2.285915012582008;
constexpr double c7 = 1.2149731159482546;
constexpr double c8 = -0.8703674774564694;
constexpr double c9 = 1.3491845654652885;
constexpr double c10 = 2.4550747479224397;
constexpr double c11 = 0.932932156071388;

template <typename Out>
void filter_from_rest(std::span<const float> input, std::span<Out> output) {
    if (input.size() != output.size())
        throw std::invalid_argument("Vimbel filter output size differs from input");
    VimbelFilter filter;
    for (std::size_t n = 0; n < input.size(); ++n)
        output[n] = static_cast<Out>(filter.step(static_cast<double>(input[n])));
}

void shift_in(std::array<double, 4>& history, double newest) {
    history = {newest, history[0], history[1], history[2]};
}

// Channels filtered side by side, one per lane of the compiler's vector extension (lowered to
// whatever the calling build's target has); element-wise arithmetic on the lanes is the
// arithmetic of `step` on each. A group short of channels repeats its first one in the lanes
// left over, whose results are dropped.
typedef double Doubles2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Doubles4 __attribute__((vector_size(4 * sizeof(double))));

template <typename Lanes>
[[gnu::always_inline]] inline void filter_group(std::span<const std::span<const float>> channels,
                                                std::size_t first, std::span<float> output) {
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(double);
    const std::size_t stride = channels.size();
    const std::size_t used = std::min(kLanes, stride - first);
    const float* sources[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) sources[j] = channels[j < used ? first + j : first].data();
    const std::size_t samples = channels[first].size();
    // [0] is the previous sample's value, [3] the one four samples back.
    Lanes v0{}, v1{}, v2{}, v3{}, w0{}, w1{}, w2{}, w3{};
    for (std::size_t n = 0; n < samples; ++n) {
        Lanes x;
        for (std::size_t j = 0; j < kLanes; ++j) x[j] = static_cast<double>(sources[j][n]);
        const Lanes v = (((c1 * v1 + c0 * v0) + c2 * v2) + c3 * v3) + x;
        const Lanes w = (((c6 * w1 + c5 * w0) + c7 * w2) + c8 * w3) + c4 * ((v - 2.0 * v1) + v3);
        const Lanes y = c11 * ((((w - c9 * w0) + c10 * w1) - c9 * w2) + w3);
        v3 = v2, v2 = v1, v1 = v0, v0 = v;
        w3 = w2, w2 = w1, w1 = w0, w0 = w;
        for (std::size_t j = 0; j < used; ++j) output[n * stride + first + j] = static_cast<float>(y[j]);
    }
}

template <typename Lanes>
[[gnu::always_inline]] inline void filter_groups(std::span<const std::span<const float>> channels,
                                                 std::span<float> output) {
    for (std::size_t first = 0; first < channels.size(); first += sizeof(Lanes) / sizeof(double))
        filter_group<Lanes>(channels, first, output);
}

using FilterGroups = void (*)(std::span<const std::span<const float>> channels, std::span<float> output);

void filter_groups_portable(std::span<const std::span<const float>> channels, std::span<float> output) {
    filter_groups<Doubles2>(channels, output);
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2")]] void filter_groups_avx2(std::span<const std::span<const float>> channels,
                                                std::span<float> output) {
    filter_groups<Doubles4>(channels, output);
}
#endif

FilterGroups pick_filter_groups() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return filter_groups_avx2;
#endif
    return filter_groups_portable;
}

}  // namespace

double VimbelFilter::step(double x) {
    const double v = (((c1 * v_[1] + c0 * v_[0]) + c2 * v_[2]) + c3 * v_[3]) + x;
    const double w =
        (((c6 * w_[1] + c5 * w_[0]) + c7 * w_[2]) + c8 * w_[3]) + c4 * ((v - 2.0 * v_[1]) + v_[3]);
    const double y = c11 * ((((w - c9 * w_[0]) + c10 * w_[1]) - c9 * w_[2]) + w_[3]);
    shift_in(v_, v);
    shift_in(w_, w);
    return y;
}

void VimbelFilter::filter(std::span<const float> input, std::span<float> output) {
    filter_from_rest(input, output);
}

void VimbelFilter::filter(std::span<const float> input, std::span<double> output) {
    filter_from_rest(input, output);
}

void VimbelFilter::filter_interleaved(std::span<const std::span<const float>> channels,
                                      std::span<float> output) {
    const std::size_t samples = channels.empty() ? 0 : channels.front().size();
    for (const auto& channel : channels)
        if (channel.size() != samples) throw std::invalid_argument("Vimbel filter channels differ in length");
    if (output.size() != samples * channels.size())
        throw std::invalid_argument("Vimbel filter output size differs from input");
    static const FilterGroups filter_groups = pick_filter_groups();
    filter_groups(channels, output);
}

}  // namespace tolvo_sdk::algo
