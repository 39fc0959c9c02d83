#include "core/debug_quote.hpp"

#include <array>

#include "core/utf8.hpp"

namespace tolvo_sdk::core {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points that print nothing visible: controls, format characters, line and paragraph
// separators, private use and noncharacters.
constexpr std::array kUnprintable{
    Range{0x0000, 0x001F},   Range{0x007F, 0x009F},    Range{0x00AD, 0x00AD},   Range{0x0600, 0x0605},
    Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},    Range{0x070F, 0x070F},   Range{0x08E2, 0x08E2},
    Range{0x180E, 0x180E},   Range{0x200B, 0x200F},    Range{0x2028, 0x202E},   Range{0x2060, 0x206F},
    Range{0xE000, 0xF8FF},   Range{0xFEFF, 0xFEFF},    Range{0xFFF0, 0xFFFB},   Range{0x110BD, 0x110BD},
    Range{0x110CD, 0x110CD}, Range{0x13430, 0x1343F},  Range{0x1BCA0, 0x1BCA3}, Range{0x1D173, 0x1D17A},
    Range{0xE0000, 0xE007F}, Range{0xF0000, 0x10FFFF},
};

bool is_printable(char32_t c) {
    if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of each plane
    for (const auto& range : kUnprintable)
        if (c >= range.first && c <= range.last) return false;
    return true;
}

void write_unicode_escape(std::string& out, char32_t c) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const auto digit = (c >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            out += kHex[digit];
            started = true;
        }
    }
    out += '}';
}

}  // namespace

void write_debug_str(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            case kMalformed:
                write_unicode_escape(out, 0xFFFD);
                break;
            default:
                if (is_printable(c))
                    out.append(text, start, pos - start);
                else
                    write_unicode_escape(out, c);
        }
    }
    out += '"';
}

}  // namespace tolvo_sdk::core
