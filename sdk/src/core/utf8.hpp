#pragma once
// UTF-8 checks for string fields and the code-point walk the text renderings need.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvo_sdk::core {

bool is_valid_utf8(std::string_view text);

// Returned for a byte that starts no well-formed sequence (strings built in code may hold one).
inline constexpr char32_t kMalformed = 0x110000;

// Decodes the code point starting at `text[pos]` and advances `pos`; a malformed sequence
// yields kMalformed and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace tolvo_sdk::core
