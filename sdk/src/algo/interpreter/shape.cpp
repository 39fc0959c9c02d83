/*
 * Shape arithmetic for the planner: element counts kept within the engine's limits, shape text for
 * messages, and broadcast shapes with the strides that walk an operand across a broadcast output.
 */
#include "algo/interpreter/shape.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvo_sdk::algo::interpreter {

std::optional<std::int64_t> element_count(const Shape& shape) {
    if (shape.size() > kMaxRank) return std::nullopt;
    // An empty shape is a scalar with count 1; a zero dimension yields 0, which the callers
    // reject.
    std::int64_t count = 1;
    for (auto dim : shape) {
        // Each dimension is capped before multiplying, so the product stays below 2^44 and cannot
        // overflow.
        if (dim < 0 || dim > kMaxTensorElements) return std::nullopt;
        count *= dim;
        if (count > kMaxTensorElements) return std::nullopt;
    }
    return count;
}

std::string format_shape(const Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += shape[i] < 0 ? std::string("?") : fmt::format("{}", shape[i]);
    }
    return out + "]";
}

std::optional<Shape> broadcast_shapes(const Shape& a, const Shape& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) return std::nullopt;
        // E.g. [3, 1] and [4] give rank 2; b is padded to [1, 4], and the result is [3, 4].
        out[i] = da == 1 ? db : da;
    }
    return out;
}

std::vector<std::int64_t> broadcast_strides(const Shape& shape, std::size_t rank) {
    std::vector<std::int64_t> strides(rank, 0);
    std::int64_t stride = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        const std::size_t src = shape.size() - 1 - k;
        const std::size_t dst = rank - 1 - k;
        // E.g. shape [3, 1] at rank 3 gives strides [0, 1, 0], so both the added leading dimension
        // and the size-1 dimension repeat.
        strides[dst] = shape[src] == 1 ? 0 : stride;
        stride *= shape[src];
    }
    return strides;
}

}  // namespace tolvo_sdk::algo::interpreter
