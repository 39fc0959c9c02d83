/*
 * Appends JSON fragments for the message renderer: escaped strings, quoted Base64, floats with
 * named non-finite values, and enums by JSON name. Only the enum writer can fail.
 */
#include "proto/wire/json_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace tolvo_sdk::proto::wire {

void write_json_str(std::string& out, std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // Works one code point at a time, so a multi-byte character is copied whole from its
        // source bytes.
        const char32_t c = core::next_code_point(text, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case core::kMalformed:
                // A malformed sequence becomes the replacement-character escape rather than raw
                // bytes.
                out += "\\ufffd";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out.append(text, start, pos - start);
                }
        }
    }
    out += '"';
}

void write_json_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out += '"';
    std::size_t i = 0;
    // Each full 3-byte group yields four characters, highest six bits first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
    }
    // One leftover byte gives two characters and "=="; two give three characters and "=". For
    // example, "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    out += '"';
}

void write_json_float(std::string& out, float value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
    } else if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buffer[32];
        // to_chars without a precision writes the shortest text that reads back to the same float.
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
}

bool write_json_enum(std::string& out, const EnumTable& table, std::int32_t value, std::string& error) {
    const auto* named = table.find(value);
    // Fails both for unknown numbers and for table entries without a JSON name.
    if (named == nullptr || named->json_name.empty()) {
        error = fmt::format("Invalid variant {}", value);
        return false;
    }
    out += '"';
    out += named->json_name;
    out += '"';
    return true;
}

}  // namespace tolvo_sdk::proto::wire
