#pragma once
// State of the scan started by the application: whether it runs, its service filter
// and the devices that matched it so far.

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace qv_ble_core::scan {

bool is_scanning();
void set_scanning(bool scanning);

std::vector<tolvo_sdk::core::Uuid> scan_filter();
void set_scan_filter(std::vector<tolvo_sdk::core::Uuid> filter);

// True the first time `device_id` is recorded since the seen devices were last cleared.
bool insert_seen_device(const std::string& device_id);
bool is_seen_device(const std::string& device_id);
void clear_seen_devices();

// Starts a scan that reports the devices advertising one of `service_uuids` (every device
// when empty). Fails with "Scan already running." while one runs, and without an adapter.
void start_scan_with_uuids(std::vector<tolvo_sdk::core::Uuid> service_uuids,
                           std::function<void(tolvo_sdk::core::Status<std::string>)> done);
// Never fails; also forgets the device-discovered callback.
void stop_scan(std::function<void()> done);

}  // namespace qv_ble_core::scan
