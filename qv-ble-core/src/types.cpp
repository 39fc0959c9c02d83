#include "types.hpp"

#include <fmt/format.h>

namespace qv_ble_core {
namespace {

constexpr std::array<std::string_view, 3> kAdapterStateNames{"Unknown", "PoweredOn", "PoweredOff"};
constexpr std::array<std::string_view, 4> kConnectionStateNames{"Connecting", "Connected", "Disconnecting",
                                                                "Disconnected"};

template <typename Enum, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view{"?"};
}

// Quoted, with quotes, backslashes and control characters escaped so the value cannot
// be mistaken for the record's own punctuation.
std::string quoted(std::string_view text) {
    std::string out{'"'};
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string_view state_name(AdapterState state) {
    return name_in(kAdapterStateNames, state);
}

std::string_view state_name(PeripheralConnectionState state) {
    return name_in(kConnectionStateNames, state);
}

std::string debug_string(const BLEDeviceInfo& info) {
    return fmt::format(
        "BLEDeviceInfo {{ manufacturer: {}, model: {}, serial: {}, hardware: {}, firmware: {} }}",
        quoted(info.manufacturer), quoted(info.model), quoted(info.serial), quoted(info.hardware),
        quoted(info.firmware));
}

}  // namespace qv_ble_core
