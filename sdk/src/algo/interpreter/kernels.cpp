#include "algo/interpreter/kernels.hpp"

#include <algorithm>
#include <cstring>

namespace tolvo_sdk::algo::interpreter {

namespace {

void activate(float* data, std::int64_t count, Activation activation) {
    auto clamp = [&](float low, float high) {
        for (std::int64_t i = 0; i < count; ++i) data[i] = std::min(std::max(data[i], low), high);
    };
    switch (activation) {
        case Activation::None:
            return;
        case Activation::Relu:
            for (std::int64_t i = 0; i < count; ++i) data[i] = std::max(data[i], 0.0f);
            return;
        case Activation::ReluN1To1:
            clamp(-1.0f, 1.0f);
            return;
        case Activation::Relu6:
            clamp(0.0f, 6.0f);
            return;
    }
}

// The convolution rows carry nearly all of the work, so they come in one build per vector
// width, chosen once by what the processor has. Without contraction to fused multiply-add
// every build gives the same bits: each output is bias, then weight * input added tap by
// tap, in single precision, whatever the number of lanes.
//
// Outputs computed together, so their sums stay in registers across all taps.
constexpr std::int64_t kVectors = 4;

// Four, eight and sixteen floats: the compiler's vector extension, lowered to whatever the
// calling build's target has; each build takes the width its registers hold, as a wider one
// is split through memory.
typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
typedef float Floats16 __attribute__((vector_size(16 * sizeof(float))));

// One output row of one channel with unit horizontal stride: out[x] = bias + sum over taps
// of weight * row[offset + x], taps added in order, `Lanes` outputs to a vector.
template <typename Lanes>
[[gnu::always_inline]] inline void convolve_row_in_lanes(const float* row, const std::int64_t* offsets,
                                                         const float* weights, std::int64_t taps, float bias,
                                                         float* out, std::int64_t width) {
    constexpr std::int64_t kLanes = sizeof(Lanes) / sizeof(float);
    constexpr std::int64_t kBlock = kLanes * kVectors;
    std::int64_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        Lanes sums[kVectors];
        for (auto& sum : sums) sum = Lanes{} + bias;
        for (std::int64_t t = 0; t < taps; ++t) {
            const float w = weights[t];
            const float* src = row + offsets[t] + x;
            for (std::int64_t v = 0; v < kVectors; ++v) {
                Lanes values;
                std::memcpy(&values, src + v * kLanes, sizeof values);
                sums[v] += w * values;
            }
        }
        std::memcpy(out + x, sums, sizeof sums);
    }
    for (; x < width; ++x) {
        float sum = bias;
        for (std::int64_t t = 0; t < taps; ++t) sum += weights[t] * row[offsets[t] + x];
        out[x] = sum;
    }
}

void convolve_row_portable(const float* row, const std::int64_t* offsets, const float* weights,
                           std::int64_t taps, float bias, float* out, std::int64_t width) {
    convolve_row_in_lanes<Floats4>(row, offsets, weights, taps, bias, out, width);
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2")]] void convolve_row_avx2(const float* row, const std::int64_t* offsets,
                                               const float* weights, std::int64_t taps, float bias,
                                               float* out, std::int64_t width) {
    convolve_row_in_lanes<Floats8>(row, offsets, weights, taps, bias, out, width);
}

[[gnu::target("avx512f")]] void convolve_row_avx512(const float* row, const std::int64_t* offsets,
                                                    const float* weights, std::int64_t taps, float bias,
                                                    float* out, std::int64_t width) {
    convolve_row_in_lanes<Floats16>(row, offsets, weights, taps, bias, out, width);
}
#endif

void convolve_row(const float* row, const std::int64_t* offsets, const float* weights, std::int64_t taps,
                  float bias, float* out, std::int64_t width) {
    static const ConvolveRow picked = convolve_row_builds().front().run;
    picked(row, offsets, weights, taps, bias, out, width);
}

void convolve_row_strided(const float* row, const std::int64_t* offsets, const float* weights,
                          std::int64_t taps, float bias, float* out, std::int64_t width,
                          std::int64_t stride) {
    for (std::int64_t x = 0; x < width; ++x) {
        float sum = bias;
        for (std::int64_t t = 0; t < taps; ++t) sum += weights[t] * row[offsets[t] + x * stride];
        out[x] = sum;
    }
}

// Planes [channel][pixel] into NHWC [pixel][channel], a tile of pixels at a time so that the
// stretch of output being written stays in the first-level cache while every plane is read
// in order.
void interleave_planes(const float* __restrict planes, std::int64_t channels, std::int64_t pixels,
                       float* __restrict out) {
    constexpr std::int64_t kTile = 64;
    for (std::int64_t first = 0; first < pixels; first += kTile) {
        const std::int64_t last = std::min(first + kTile, pixels);
        for (std::int64_t c = 0; c < channels; ++c) {
            const float* plane = planes + c * pixels;
            for (std::int64_t p = first; p < last; ++p) out[p * channels + c] = plane[p];
        }
    }
}

void run(DepthwiseConvStep& s, float* memory) {
    const std::int64_t taps = static_cast<std::int64_t>(s.tap_offsets.size());
    const std::int64_t out_channels = s.channels * s.multiplier;
    const std::int64_t plane_size = s.padded_h * s.padded_w;
    const std::int64_t pixels = s.out_h * s.out_w;
    float* padded = memory + s.padded;
    float* planes = memory + s.planes;
    for (std::int64_t n = 0; n < s.batch; ++n) {
        const float* in = memory + s.input + n * s.in_h * s.in_w * s.channels;
        for (std::int64_t y = 0; y < s.in_h; ++y)
            for (std::int64_t x = 0; x < s.in_w; ++x)
                for (std::int64_t c = 0; c < s.channels; ++c)
                    padded[c * plane_size + (y + s.pad_top) * s.padded_w + x + s.pad_left] =
                        in[(y * s.in_w + x) * s.channels + c];

        for (std::int64_t oc = 0; oc < out_channels; ++oc) {
            const float* source = padded + (oc / s.multiplier) * plane_size;
            const float* weights = s.weights.data() + oc * taps;
            for (std::int64_t oy = 0; oy < s.out_h; ++oy) {
                const float* row = source + oy * s.stride_h * s.padded_w;
                float* plane_row = planes + oc * pixels + oy * s.out_w;
                if (s.stride_w == 1)
                    convolve_row(row, s.tap_offsets.data(), weights, taps, s.bias[oc], plane_row, s.out_w);
                else
                    convolve_row_strided(row, s.tap_offsets.data(), weights, taps, s.bias[oc], plane_row,
                                         s.out_w, s.stride_w);
            }
        }
        float* out = memory + s.output + n * pixels * out_channels;
        interleave_planes(planes, out_channels, pixels, out);
        activate(out, pixels * out_channels, s.activation);
    }
}

struct Add {
    float operator()(float a, float b) const { return a + b; }
};
struct Mul {
    float operator()(float a, float b) const { return a * b; }
};
struct Div {
    float operator()(float a, float b) const { return a / b; }
};

// A run of the last dimension, each operand either moving along it or repeated.
template <typename F>
void binary_row(const float* a, std::int64_t a_stride, const float* b, std::int64_t b_stride, float* out,
                std::int64_t count) {
    const F f;
    if (a_stride && b_stride) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
    } else if (a_stride) {
        const float bv = *b;
        for (std::int64_t i = 0; i < count; ++i) out[i] = f(a[i], bv);
    } else if (b_stride) {
        const float av = *a;
        for (std::int64_t i = 0; i < count; ++i) out[i] = f(av, b[i]);
    } else {
        std::fill(out, out + count, f(*a, *b));
    }
}

template <typename F>
void run_binary(const ElementwiseStep& s, float* memory) {
    const std::size_t rank = s.shape.size();
    const std::int64_t inner = s.shape.back();
    std::int64_t rows = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d) rows *= s.shape[d];

    const float* a = memory + s.a;
    const float* b = memory + s.b;
    float* out = memory + s.output;
    std::int64_t index[kMaxRank] = {};
    std::int64_t a_offset = 0, b_offset = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        binary_row<F>(a + a_offset, s.a_strides.back(), b + b_offset, s.b_strides.back(), out + r * inner,
                      inner);
        // Odometer over the outer dimensions.
        for (std::size_t d = rank - 1; d-- > 0;) {
            a_offset += s.a_strides[d];
            b_offset += s.b_strides[d];
            if (++index[d] < s.shape[d]) break;
            a_offset -= s.a_strides[d] * s.shape[d];
            b_offset -= s.b_strides[d] * s.shape[d];
            index[d] = 0;
        }
    }
}

void run(ElementwiseStep& s, float* memory) {
    switch (s.op) {
        case BinaryOp::Add:
            run_binary<Add>(s, memory);
            break;
        case BinaryOp::Mul:
            run_binary<Mul>(s, memory);
            break;
        case BinaryOp::Div:
            run_binary<Div>(s, memory);
            break;
    }
    std::int64_t count = 1;
    for (auto dim : s.shape) count *= dim;
    activate(memory + s.output, count, s.activation);
}

void run(ReduceStep& s, float* memory) {
    std::fill(s.sums.begin(), s.sums.end(), 0.0);
    const std::size_t rank = s.shape.size();
    const std::int64_t inner = s.shape.back();
    const bool inner_kept = s.out_strides.back() != 0;
    std::int64_t rows = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d) rows *= s.shape[d];

    const float* in = memory + s.input;
    double* sums = s.sums.data();
    std::int64_t index[kMaxRank] = {};
    std::int64_t out_offset = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = in + r * inner;
        if (inner_kept) {
            for (std::int64_t i = 0; i < inner; ++i) sums[out_offset + i] += row[i];
        } else {
            double sum = 0.0;
            for (std::int64_t i = 0; i < inner; ++i) sum += row[i];
            sums[out_offset] += sum;
        }
        for (std::size_t d = rank - 1; d-- > 0;) {
            out_offset += s.out_strides[d];
            if (++index[d] < s.shape[d]) break;
            out_offset -= s.out_strides[d] * s.shape[d];
            index[d] = 0;
        }
    }
    float* out = memory + s.output;
    const double divisor = s.mean ? static_cast<double>(s.reduced_count) : 1.0;
    for (std::size_t i = 0; i < s.sums.size(); ++i) out[i] = static_cast<float>(s.sums[i] / divisor);
}

void run(FullyConnectedStep& s, float* memory) {
    const float* in = memory + s.input;
    float* out = memory + s.output;
    const std::int64_t outs = s.out_features;
    for (std::int64_t n = 0; n < s.batch; ++n) {
        const float* x = in + n * s.in_features;
        float* y = out + n * outs;
        std::copy(s.bias.begin(), s.bias.end(), y);
        for (std::int64_t i = 0; i < s.in_features; ++i) {
            const float xi = x[i];
            const float* w = s.weights.data() + i * outs;
            for (std::int64_t o = 0; o < outs; ++o) y[o] += xi * w[o];
        }
    }
    activate(out, s.batch * outs, s.activation);
}

}  // namespace

std::vector<ConvolveRowBuild> convolve_row_builds() {
    std::vector<ConvolveRowBuild> builds;
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) builds.push_back({"avx512f", convolve_row_avx512});
    if (__builtin_cpu_supports("avx2")) builds.push_back({"avx2", convolve_row_avx2});
#endif
    builds.push_back({"portable", convolve_row_portable});
    return builds;
}

void run_step(Step& step, float* memory) {
    std::visit([memory](auto& s) { run(s, memory); }, step);
}

}  // namespace tolvo_sdk::algo::interpreter
