#include "python/ble.hpp"

#include <array>
#include <cstddef>

#include "connect.hpp"

namespace tolvo_sdk::python {
namespace {

void set_mtu(std::size_t mtu) {
    qv_ble_core::set_mtu(mtu);
}

constexpr std::array kBleFunctions{
    py::function<"set_mtu(mtu)", &set_mtu>(
        "Set BLE MTU size for data chunking\n"
        "\n"
        "Should be called after BLE connection to sync the negotiated MTU.\n"
        "Used by CallbackTransport path to properly chunk data before writing.\n"
        "\n"
        "# Arguments\n"
        "* `mtu` - The negotiated MTU value (23-517)"),
};

}  // namespace

std::span<const py::FunctionEntry> ble_function_entries() {
    return kBleFunctions;
}

}  // namespace tolvo_sdk::python
