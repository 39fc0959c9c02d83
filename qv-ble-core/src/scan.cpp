#include "qv_ble_core/scan.hpp"

#include <fmt/ranges.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core::scan {
namespace {

namespace core = tolvo_sdk::core;
using tolvo_sdk::core::SharedMutex;

constinit core::Logger log{"qv_ble_core::scan"};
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

bool is_seen_device(const std::string& device_id) {
    std::shared_lock lock(state().seen_mutex);
    return state().seen.contains(device_id);
}

void start_scan_with_uuids(std::vector<Uuid> service_uuids,
                           std::function<void(core::Status<std::string>)> done) {
    std::vector<std::string> texts;
    for (const auto& uuid : service_uuids) texts.push_back(core::uuid_to_string(uuid));
    log.info("start_scan_with_uuids: {}", texts);
    auto adapter = get_central_adapter();
    // Without an adapter nothing could ever stop the scan, so it does not count as started.
    if (!adapter) return done(core::Err{std::string("No central adapter available.")});
    if (state().scanning.exchange(true)) return done(core::Err{std::string("Scan already running.")});
    set_scan_filter(std::move(service_uuids));
    clear_seen_devices();
    // The platform reports every device; a failure to start leaves the flag set.
    adapter->start_scan({},
                        [done = std::move(done)](ble_platform::Outcome<core::Unit>) { done(core::Unit{}); });
}

void stop_scan(std::function<void()> done) {
    log.info("stop_scan");
    clear_core_device_discovered_callback();
    if (!is_scanning()) return done();
    auto adapter = get_central_adapter();
    if (!adapter) {
        set_scanning(false);
        return done();
    }
    adapter->stop_scan([done = std::move(done)](ble_platform::Outcome<core::Unit>) {
        set_scanning(false);
        done();
    });
}

void clear_seen_devices() {
    std::unique_lock lock(state().seen_mutex);
    state().seen.clear();
}

}  // namespace qv_ble_core::scan
