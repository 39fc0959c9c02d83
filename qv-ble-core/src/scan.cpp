#include "scan.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "core/lock.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core::scan {
namespace {

using tolvo_sdk::core::SharedMutex;
using tolvo_sdk::core::Uuid;

struct ScanState {
    std::atomic<bool> scanning{false};
    SharedMutex filter_mutex;
    std::vector<Uuid> filter;
    SharedMutex seen_mutex;
    std::unordered_set<std::string> seen;
};

ScanState& state() {
    return tolvo_sdk::core::never_destroyed<ScanState>();
}

}  // namespace

bool is_scanning() {
    return state().scanning.load();
}

void set_scanning(bool scanning) {
    state().scanning.store(scanning);
}

std::vector<Uuid> scan_filter() {
    std::shared_lock lock(state().filter_mutex);
    return state().filter;
}

void set_scan_filter(std::vector<Uuid> filter) {
    std::unique_lock lock(state().filter_mutex);
    state().filter = std::move(filter);
}

bool insert_seen_device(const std::string& device_id) {
    std::unique_lock lock(state().seen_mutex);
    return state().seen.insert(device_id).second;
}

void clear_seen_devices() {
    std::unique_lock lock(state().seen_mutex);
    state().seen.clear();
}

}  // namespace qv_ble_core::scan
