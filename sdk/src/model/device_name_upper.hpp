#pragma once
// Unicode upper-casing for device names, which may come from any advertiser or from
// Python: full case mapping (one character may become several, "ß" gives "SS"), no
// locale rules. Bytes that form no UTF-8 sequence are kept as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo_sdk::model {

std::u32string upper_case_of(char32_t code_point);

std::string to_upper(std::string_view utf8);

// The text from its `count`-th character on, or its last `count` characters; a byte
// that starts no UTF-8 sequence counts as one character.
std::string_view drop_first_chars(std::string_view utf8, std::size_t count);
std::string_view last_chars(std::string_view utf8, std::size_t count);

}  // namespace tolvo_sdk::model
