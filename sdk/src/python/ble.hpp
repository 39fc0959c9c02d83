#pragma once
// The module's BLE central functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "python/py/coroutine.hpp"

namespace tolvo_sdk::python {
namespace ble_rows {

using StatusDone = std::function<void(core::Status<std::string>)>;
using UnitDone = std::function<void(core::Unit)>;

void initialize_central_adapter(std::stop_token, StatusDone done);
void start_scan_with_uuids(std::vector<std::string> service_uuids, std::stop_token, StatusDone done);
void stop_scan(std::stop_token, UnitDone done);
bool is_scanning();
void connect_ble(std::string device_id, std::stop_token, StatusDone done);
void disconnect_ble(std::string device_id, std::stop_token, UnitDone done);
void ble_write_value(std::string device_id, std::vector<std::uint8_t> data, bool with_response,
                     std::stop_token, UnitDone done);
void set_mtu(std::size_t mtu);

}  // namespace ble_rows

inline constexpr std::array kBleFunctions{
    py::coroutine<"initialize_central_adapter()", &ble_rows::initialize_central_adapter>(""),
    py::coroutine<"start_scan_with_uuids(service_uuids)", &ble_rows::start_scan_with_uuids>(""),
    py::coroutine<"stop_scan()", &ble_rows::stop_scan>(""),
    py::function<"is_scanning()", &ble_rows::is_scanning>(""),
    py::coroutine<"connect_ble(device_id)", &ble_rows::connect_ble>(""),
    py::coroutine<"disconnect_ble(device_id)", &ble_rows::disconnect_ble>(""),
    py::coroutine<"ble_write_value(device_id, data, with_response)", &ble_rows::ble_write_value>(""),
    py::function<"set_mtu(mtu)", &ble_rows::set_mtu>(
        "Set BLE MTU size for data chunking\n"
        "\n"
        "Should be called after BLE connection to sync the negotiated MTU.\n"
        "Used by CallbackTransport path to properly chunk data before writing.\n"
        "\n"
        "# Arguments\n"
        "* `mtu` - The negotiated MTU value (23-517)"),
};

}  // namespace tolvo_sdk::python
