#include "model/device_name_upper.hpp"

#include <vector>

#include "core/utf8.hpp"

namespace tolvo_sdk::model {
namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Byte offsets at which each character of `utf8` starts.
std::vector<std::size_t> char_starts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < utf8.size();) {
        starts.push_back(pos);
        core::next_code_point(utf8, pos);
    }
    return starts;
}

}  // namespace

std::string to_upper(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto start = pos;
        const char32_t c = core::next_code_point(utf8, pos);
        if (c == core::kMalformed) {
            out.append(utf8.substr(start, pos - start));
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
            continue;
        }
        for (char32_t upper : upper_case_of(c)) append_utf8(out, upper);
    }
    return out;
}

std::string_view drop_first_chars(std::string_view utf8, std::size_t count) {
    const auto starts = char_starts(utf8);
    return count >= starts.size() ? std::string_view{} : utf8.substr(starts[count]);
}

std::string_view last_chars(std::string_view utf8, std::size_t count) {
    const auto starts = char_starts(utf8);
    return count >= starts.size() ? utf8 : utf8.substr(starts[starts.size() - count]);
}

}  // namespace tolvo_sdk::model
