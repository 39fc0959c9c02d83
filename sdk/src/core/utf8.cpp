/*
 * Validates and decodes UTF-8 through one shared check. sequence_length applies the lead-byte
 * ranges and a narrowed second-byte range that shuts out overlong forms, surrogates and values
 * above U+10FFFF. is_valid_utf8 walks the whole string with an eight-byte ASCII fast path, and
 * next_code_point decodes one sequence at a time, stepping one byte past anything malformed.
 */
#include "core/utf8.hpp"

#include <cstring>

namespace tolvo_sdk::core {
namespace {

// Length of the well-formed sequence at `pos` (Unicode table 3-7), 0 when malformed.
std::size_t sequence_length(const unsigned char* s, std::size_t available) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    std::size_t length;
    // Continuation bytes normally lie in 0x80–0xBF, and the special leads narrow only the second
    // byte. For example, E0 needs A0–BF, so no three-byte form can encode a value below U+0800.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as malformed, so nothing is read past the
    // end.
    if (available < length) return 0;
    if (s[1] < low || s[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Serial numbers and hex digests are ASCII: skip eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            // Any byte with its top bit set sends the chunk through the per-sequence check; memcpy
            // avoids an unaligned load.
            if ((chunk & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t length = sequence_length(s + i, n - i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t length = sequence_length(s, text.size() - pos);
    if (length == 0) {
        ++pos;
        return kMalformed;
    }
    pos += length;
    switch (length) {
        case 1:
            return s[0];
        case 2:
            return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        case 3:
            return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        default:
            return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
                   (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    }
}

}  // namespace tolvo_sdk::core
