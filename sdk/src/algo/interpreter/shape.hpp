#pragma once
// Tensor shapes and the engine's size limits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvo_sdk::algo::interpreter {

using Shape = std::vector<std::int64_t>;

// Limits that keep a hostile model from asking for absurd memory or index arithmetic that
// overflows; far above what the models this engine serves need.
inline constexpr std::size_t kMaxRank = 6;
inline constexpr std::int64_t kMaxTensorElements = std::int64_t{1} << 22;
inline constexpr std::int64_t kMaxWorkingFloats = std::int64_t{1} << 24;

// Number of elements, or nothing when a dimension is negative, the rank is above kMaxRank
// or the count is above kMaxTensorElements.
std::optional<std::int64_t> element_count(const Shape& shape);

// "[1, 1, 1280, 3]"; a dimension that is not a fixed number shows as "?".
std::string format_shape(const Shape& shape);

// The shape both operands broadcast to (trailing dimensions aligned, each pair equal or
// one of them 1), or nothing when they do not broadcast.
std::optional<Shape> broadcast_shapes(const Shape& a, const Shape& b);

// Row-major strides of `shape` seen from an output of rank `rank` (leading dimensions
// added as 1); a dimension of size 1 gets stride 0, so it repeats along the output.
std::vector<std::int64_t> broadcast_strides(const Shape& shape, std::size_t rank);

}  // namespace tolvo_sdk::algo::interpreter
