#include "qv_ble_core/device_ids.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/utf8.hpp"

namespace qv_ble_core::device_ids {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Any number of hex digits whose value fits a byte ("f" and "00ff" included).
bool parse_byte(std::string_view piece, std::uint8_t& out) {
    if (piece.empty()) return false;
    for (const char c : piece)
        if (!is_hex_digit(c)) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
    if (error != std::errc{} || end != piece.data() + piece.size() || value > 0xFF) return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

std::string MalformedDeviceId::message() const {
    return fmt::format("Malformed device id: {}", text);
}

tolvo_sdk::core::Result<Address, MalformedDeviceId> parse_mac_address(std::string_view text) {
    const auto malformed = [&] { return tolvo_sdk::core::Err{MalformedDeviceId{std::string(text)}}; };
    Address address{};
    std::size_t count = 0;
    std::string_view rest = text;
    for (;;) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        if (count == address.size() || !parse_byte(piece, address[count])) return malformed();
        ++count;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (count != address.size()) return malformed();
    return address;
}

std::string format_mac_address(const Address& address) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", address[0], address[1], address[2],
                       address[3], address[4], address[5]);
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = pos;
        if (tolvo_sdk::core::next_code_point(text, pos) == tolvo_sdk::core::kMalformed)
            out += "\xEF\xBF\xBD";
        else
            out.append(text, start, pos - start);
    }
    return out;
}

}  // namespace qv_ble_core::device_ids
