#include "algo/emotion_dft.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace tolvo_sdk::algo {
namespace {

constexpr std::size_t kN = kEmotionDftLength;
constexpr std::size_t kHalf = kN / 2;  // points of the complex transform

// The two segments' values at one point, in one 16-byte vector register (a GCC and Clang
// extension): every operation below does the work of both transforms.
using Pair = double __attribute__((vector_size(16)));

Pair load(const double* at) {
    Pair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

void store(double* at, Pair p) {
    std::memcpy(at, &p, sizeof p);
}

struct Plan {
    Plan() {
        for (std::size_t k = 0; k <= kHalf; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / kN;
            twiddle_re[k] = std::cos(angle);
            twiddle_im[k] = -std::sin(angle);
        }
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < kHalf) ++bits;
        for (std::size_t m = 0; m < kHalf; ++m) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b) r |= ((m >> b) & 1) << (bits - 1 - b);
            reversed[m] = static_cast<std::uint16_t>(r);
        }
    }

    // exp(-2πik/512) for k = 0 to 256: the complex transform's twiddles at even k, and the
    // ones that split its result into the real transform's bins.
    std::array<double, kHalf + 1> twiddle_re{}, twiddle_im{};
    std::array<std::uint16_t, kHalf> reversed{};
};

const Plan& plan() {
    static const Plan instance;
    return instance;
}

// Point m of the complex sequences (even samples as real parts, odd ones as imaginary).
struct Point {
    Pair re, im;
};

Point input_point(const EmotionDftSegment& first, const EmotionDftSegment& second, std::size_t m) {
    return {Pair{first[2 * m], second[2 * m]}, Pair{first[2 * m + 1], second[2 * m + 1]}};
}

// The points in bit-reversed order, with the first stage's butterflies (twiddle 1) done on
// the way: the points that land at 2p and 2p + 1 are n and n + 128.
void load_first_stage(const Plan& p, const EmotionDftSegment& first, const EmotionDftSegment& second,
                      EmotionDftScratch& z) {
    for (std::size_t out = 0; out < kHalf; out += 2) {
        const std::size_t n = p.reversed[out];
        const Point a = input_point(first, second, n);
        const Point b = input_point(first, second, n + kHalf / 2);
        store(&z.re[2 * out], a.re + b.re);
        store(&z.im[2 * out], a.im + b.im);
        store(&z.re[2 * (out + 1)], a.re - b.re);
        store(&z.im[2 * (out + 1)], a.im - b.im);
    }
}

// Point i of the working space.
Point point_at(const EmotionDftScratch& z, std::size_t i) {
    return {load(&z.re[2 * i]), load(&z.im[2 * i])};
}

void store_point(EmotionDftScratch& z, std::size_t i, const Point& p) {
    store(&z.re[2 * i], p.re);
    store(&z.im[2 * i], p.im);
}

// (a, b) <- (a + w·b, a - w·b) with w = exp(-2πik/512).
void butterfly(const Plan& p, std::size_t k, Point& a, Point& b) {
    const double wr = p.twiddle_re[k];
    const double wi = p.twiddle_im[k];
    const Pair tr = wr * b.re - wi * b.im;
    const Pair ti = wr * b.im + wi * b.re;
    b = {a.re - tr, a.im - ti};
    a = {a.re + tr, a.im + ti};
}

// The stage whose butterflies span 2·half points, and when `two` the next stage too, on
// each group of points while it is loaded: the same butterflies in the same order, with
// half the trips through memory.
void stage(const Plan& p, EmotionDftScratch& z, std::size_t half, bool two) {
    const std::size_t span = (two ? 4 : 2) * half;
    for (std::size_t start = 0; start < kHalf; start += span) {
        for (std::size_t j = 0; j < half; ++j) {
            const std::size_t a = start + j;
            Point pa = point_at(z, a), pb = point_at(z, a + half);
            butterfly(p, j * (kN / (2 * half)), pa, pb);
            if (two) {
                Point pc = point_at(z, a + 2 * half), pd = point_at(z, a + 3 * half);
                butterfly(p, j * (kN / (2 * half)), pc, pd);
                butterfly(p, j * (kN / (4 * half)), pa, pc);
                butterfly(p, (j + half) * (kN / (4 * half)), pb, pd);
                store_point(z, a + 2 * half, pc);
                store_point(z, a + 3 * half, pd);
            }
            store_point(z, a, pa);
            store_point(z, a + half, pb);
        }
    }
}

// The stages after the first, two at a time.
void later_stages(const Plan& p, EmotionDftScratch& z) {
    std::size_t half = 2;
    for (; 4 * half <= kHalf; half *= 4) stage(p, z, half, true);
    if (half < kHalf) stage(p, z, half, false);
}

}  // namespace

void emotion_dft_power(const EmotionDftSegment& first, const EmotionDftSegment& second, EmotionDftScratch& z,
                       EmotionDftPower& first_power, EmotionDftPower& second_power) {
    const Plan& p = plan();
    load_first_stage(p, first, second, z);
    later_stages(p, z);

    // Bin k of the real transform from bins k and 256 - k of the complex one:
    // X[k] = E + W^k·O with E = (Z[k] + conj Z[256-k]) / 2 and O = (Z[k] - conj Z[256-k]) / 2i.
    const auto write = [&](std::size_t k, Pair power) {
        first_power[k] = power[0];
        second_power[k] = power[1];
    };
    const Pair z0_re = load(&z.re[0]), z0_im = load(&z.im[0]);
    write(0, (z0_re + z0_im) * (z0_re + z0_im));
    write(kHalf, (z0_re - z0_im) * (z0_re - z0_im));
    for (std::size_t k = 1; k < kHalf; ++k) {
        const Pair ar = load(&z.re[2 * k]), ai = load(&z.im[2 * k]);
        const Pair br = load(&z.re[2 * (kHalf - k)]), bi = load(&z.im[2 * (kHalf - k)]);
        const double wr = p.twiddle_re[k];
        const double wi = p.twiddle_im[k];
        const Pair er = (ar + br) * 0.5;
        const Pair ei = (ai - bi) * 0.5;
        const Pair or_ = (ai + bi) * 0.5;
        const Pair oi = (br - ar) * 0.5;
        const Pair xr = er + (wr * or_ - wi * oi);
        const Pair xi = ei + (wr * oi + wi * or_);
        write(k, xr * xr + xi * xi);
    }
}

}  // namespace tolvo_sdk::algo
