#pragma once
// State of the scan started by the application: whether it runs, its service filter
// and the devices that matched it so far.

#include <string>
#include <vector>

#include "core/uuid.hpp"

namespace qv_ble_core::scan {

bool is_scanning();
void set_scanning(bool scanning);

std::vector<tolvo_sdk::core::Uuid> scan_filter();
void set_scan_filter(std::vector<tolvo_sdk::core::Uuid> filter);

// True the first time `device_id` is recorded since the seen devices were last cleared.
bool insert_seen_device(const std::string& device_id);
void clear_seen_devices();

}  // namespace qv_ble_core::scan
