#pragma once
// Reading position in an emotion model file. Every read names the part it reads, so a file
// that ends too early says where; nothing is allocated before the bytes are known to exist.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "algo/emotion/model_error.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

template <typename T>
using ModelResult = core::Result<T, EmotionModelError>;

// Little-endian values at element `index` of a byte array.
inline std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t index) {
    const auto* p = bytes.data() + 2 * index;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t index) {
    const auto* p = bytes.data() + 4 * index;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline float f32_at(std::span<const std::uint8_t> bytes, std::size_t index) {
    return std::bit_cast<float>(u32_at(bytes, index));
}

class ModelCursor {
public:
    explicit ModelCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }

    // `count` bytes, or Truncated(label) when fewer remain.
    ModelResult<std::span<const std::uint8_t>> read_labeled_bytes(std::string_view label,
                                                                  std::uint64_t count);
    ModelResult<std::uint32_t> read_labeled_u32(std::string_view label);
    // `count` little-endian elements, returned as their bytes (see u16_at, u32_at, f32_at).
    ModelResult<std::span<const std::uint8_t>> read_u16_array(std::string_view label, std::uint64_t count) {
        return read_array(label, count, 2);
    }
    ModelResult<std::span<const std::uint8_t>> read_u32_array(std::string_view label, std::uint64_t count) {
        return read_array(label, count, 4);
    }
    ModelResult<std::span<const std::uint8_t>> read_f32_array(std::string_view label, std::uint64_t count) {
        return read_array(label, count, 4);
    }

    template <std::size_t N>
    ModelResult<std::array<float, N>> read_f32_values(std::string_view label) {
        auto bytes = read_f32_array(label, N);
        if (!bytes) return core::Err{std::move(bytes).error()};
        std::array<float, N> values;
        for (std::size_t i = 0; i < N; ++i) values[i] = f32_at(*bytes, i);
        return values;
    }

    // Moves to the absolute position `target` over zero bytes only.
    core::Status<EmotionModelError> skip_padding_to(std::uint64_t target, std::string_view label);

private:
    ModelResult<std::span<const std::uint8_t>> read_array(std::string_view label, std::uint64_t count,
                                                          std::size_t element_size);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace tolvo_sdk::algo
