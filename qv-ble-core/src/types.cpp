#include "qv_ble_core/types.hpp"

#include <fmt/format.h>

#include "core/debug_quote.hpp"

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

// The record's debug form quotes its texts as every other log rendering does.
std::string quoted(std::string_view text) {
    std::string out;
    tolvo_sdk::core::write_debug_str(out, text);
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
