#include "python/ble.hpp"

#include "core/uuid_forms.hpp"
#include "python/py/coroutine.hpp"
#include "qv_ble_core/connect.hpp"
#include "qv_ble_core/scan.hpp"
#include "qv_ble_core/write.hpp"
#include "wiring/headset_connection.hpp"

namespace tolvo_sdk::python::ble_rows {

void initialize_central_adapter(std::stop_token, StatusDone done) {
    wiring::initialize_central_adapter(std::move(done));
}

// Texts that are no UUID are left out; with none left the scan is unfiltered.
void start_scan_with_uuids(std::vector<std::string> service_uuids, std::stop_token, StatusDone done) {
    std::vector<core::Uuid> filter;
    for (const auto& text : service_uuids)
        if (auto uuid = core::parse_uuid_form(text)) filter.push_back(*uuid);
    qv_ble_core::scan::start_scan_with_uuids(std::move(filter), std::move(done));
}

void stop_scan(std::stop_token, UnitDone done) {
    qv_ble_core::scan::stop_scan([done = std::move(done)] { done(core::Unit{}); });
}

bool is_scanning() {
    return qv_ble_core::scan::is_scanning();
}

void connect_ble(std::string device_id, std::stop_token, StatusDone done) {
    wiring::connect_ble(std::move(device_id), std::move(done));
}

void disconnect_ble(std::string device_id, std::stop_token, UnitDone done) {
    qv_ble_core::connect::disconnect_ble(device_id, [done = std::move(done)] { done(core::Unit{}); });
}

// True selects the write without response, as the SDK's own frame writes do.
void ble_write_value(std::string device_id, std::vector<std::uint8_t> data, bool with_response,
                     std::stop_token, UnitDone done) {
    qv_ble_core::write::write_value(device_id, std::move(data), with_response,
                                    [done = std::move(done)] { done(core::Unit{}); });
}

void set_mtu(std::size_t mtu) {
    qv_ble_core::set_mtu(mtu);
}

}  // namespace tolvo_sdk::python::ble_rows
