/*
 * Converts between the 16 bytes of a Uuid and its 36-character text, placing a hyphen before bytes
 * 4, 6, 8 and 10 to give the 8-4-4-4-12 groups.
 */
#include "core/uuid.hpp"

namespace tolvo_sdk::core {
namespace {

constexpr std::array<std::size_t, 4> kHyphenAfterByte{4, 6, 8, 10};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hyphen_before(std::size_t byte_index) {
    for (auto at : kHyphenAfterByte)
        if (at == byte_index) return true;
    return false;
}

}  // namespace

std::string uuid_to_string(const Uuid& uuid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (hyphen_before(i)) text.push_back('-');
        // Each byte is written high nibble first, so the byte 0xAB becomes "ab".
        text.push_back(kDigits[uuid[i] >> 4]);
        text.push_back(kDigits[uuid[i] & 0x0F]);
    }
    return text;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    // With the length fixed at 36, the 32 digits and 4 hyphens use up the text exactly, so every
    // index below stays in range. A hyphen in any other place fails the hex check.
    if (text.size() != 36) return std::nullopt;
    Uuid uuid{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (hyphen_before(i)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int high = hex_value(text[pos]);
        const int low = hex_value(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[i] = static_cast<std::uint8_t>(high << 4 | low);
        pos += 2;
    }
    return uuid;
}

}  // namespace tolvo_sdk::core
