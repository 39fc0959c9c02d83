/*
 * Bounded reads over one byte span. Each read checks the bytes that remain before it takes a
 * subspan and moves `position_` forward. If the bytes are not there, it returns Truncated with the
 * caller's label and leaves the position where it was. Returned spans view the cursor's own bytes,
 * so they are valid only while the span handed to the constructor is. `skip_padding_to` only moves
 * forward, and only over zero bytes.
 */
#include "algo/emotion/model_cursor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace tolvo_sdk::algo {
namespace {

EmotionModelError truncated(std::string_view label) {
    return {EmotionModelError::Truncated{std::string(label)}};
}

}  // namespace

ModelResult<std::span<const std::uint8_t>> ModelCursor::read_labeled_bytes(std::string_view label,
                                                                           std::uint64_t count) {
    // Checked before `subspan`, which needs an in-range length. For example, with 10 bytes at
    // position 8, a count of 4 fails and the position stays at 8.
    if (count > remaining()) return core::Err{truncated(label)};
    const auto bytes = bytes_.subspan(position_, static_cast<std::size_t>(count));
    // Moving forward by the bytes actually taken keeps `position_` at or below `size()`, so
    // `remaining()` cannot wrap.
    position_ += bytes.size();
    return bytes;
}

ModelResult<std::uint32_t> ModelCursor::read_labeled_u32(std::string_view label) {
    auto bytes = read_labeled_bytes(label, 4);
    if (!bytes) return core::Err{std::move(bytes).error()};
    // The span holds exactly four bytes, decoded little-endian at element 0.
    return u32_at(*bytes, 0);
}

ModelResult<std::span<const std::uint8_t>> ModelCursor::read_array(std::string_view label,
                                                                   std::uint64_t count,
                                                                   std::size_t element_size) {
    // Element counts come from the file: compare before multiplying past the end.
    if (count > remaining() / element_size) return core::Err{truncated(label)};
    return read_labeled_bytes(label, count * element_size);
}

core::Status<EmotionModelError> ModelCursor::skip_padding_to(std::uint64_t target, std::string_view label) {
    // Moving backward would mean two sections overlap, so that is reported as bad structure rather
    // than truncation.
    if (target < position_)
        return core::Err{EmotionModelError{EmotionModelError::BadStructure{
            fmt::format("{} offset {} precedes current position {}", label, target, position_)}}};
    // A target past the end is a short file. Checking it here keeps the subspan below in range.
    if (target > size()) return core::Err{truncated(label)};
    const auto padding = bytes_.subspan(position_, static_cast<std::size_t>(target - position_));
    // Every byte between the current position and the target must be zero.
    if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; }))
        return core::Err{EmotionModelError{
            EmotionModelError::BadStructure{fmt::format("{} padding contains non-zero bytes", label)}}};
    // `target` is at most `size()` here, so it fits in `size_t`.
    position_ = static_cast<std::size_t>(target);
    return core::Unit{};
}

}  // namespace tolvo_sdk::algo
