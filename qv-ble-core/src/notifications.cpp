#include "qv_ble_core/notifications.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"
#include "qv_ble_core/gatt.hpp"
#include "stream_task.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::connect"};

// The stream a listener takes: a peripheral's link.
struct Served {
    const ble_platform::Peripheral* peripheral;
    std::uint64_t link;
    bool operator==(const Served&) const = default;
};

struct Listening {
    tolvo_sdk::core::Mutex mutex;
    std::map<Address, Served> devices;
};

Listening& listening() {
    return tolvo_sdk::core::never_destroyed<Listening>();
}

// A listener still draining the stream of a link that went down gives way to the new link's.
bool claim(const Address& address, const Served& served) {
    std::lock_guard guard(listening().mutex);
    const auto [entry, inserted] = listening().devices.try_emplace(address, served);
    if (!inserted && entry->second == served) return false;
    entry->second = served;
    return true;
}

void release(const Address& address, const Served& served) {
    std::lock_guard guard(listening().mutex);
    if (const auto entry = listening().devices.find(address);
        entry != listening().devices.end() && entry->second == served)
        listening().devices.erase(entry);
}

// The notify characteristics of the listener's services, looked up again only when a
// notification names one not among them: the set changes only with a new discovery.
class DataCharacteristics {
public:
    DataCharacteristics(const ble_platform::Peripheral& peripheral, std::vector<ble_platform::Uuid> services)
        : peripheral_(peripheral), services_(std::move(services)) {}

    bool contains(const ble_platform::Uuid& uuid) {
        if (std::ranges::find(known_, uuid) != known_.end()) return true;
        refresh();
        return std::ranges::find(known_, uuid) != known_.end();
    }

private:
    void refresh() {
        known_.clear();
        for (const auto& c : peripheral_.characteristics())
            if (c.has(ble_platform::kNotify) && std::ranges::find(services_, c.service) != services_.end())
                known_.push_back(c.uuid);
    }

    const ble_platform::Peripheral& peripheral_;
    const std::vector<ble_platform::Uuid> services_;
    std::vector<ble_platform::Uuid> known_;
};

void handle(const ble_platform::Peripheral& peripheral, const std::string& device_id,
            DataCharacteristics& data, ble_platform::Notification notification) {
    log.log(tolvo_sdk::core::Level::Trace, "Received uuid: {}, value: {} bytes",
            tolvo_sdk::core::uuid_to_string(notification.uuid), notification.value.size());
    if (data.contains(notification.uuid))
        return run_received_data_callback(device_id, std::move(notification.value));
    if (notification.uuid != kBatteryLevelUuid || notification.value.empty()) return;
    const auto level = notification.value.front();
    log.debug("battery level: {}", level);
    run_battery_level_callback(peripheral.address(), level);
}

}  // namespace

void start_notification_listener(std::shared_ptr<ble_platform::Peripheral> peripheral,
                                 std::vector<ble_platform::Uuid> services) {
    const auto address = peripheral->address();
    const Served served{peripheral.get(), peripheral->link_number()};
    // A second connection to a connected device must not deliver its data twice.
    if (!claim(address, served)) return;
    auto stream = peripheral->notifications();
    if (!stream) {
        release(address, served);
        log.error("Failed to process notifications: {}", stream.error().text);
        return;
    }
    const auto device_id = device_ids::format_mac_address(address);
    auto data = std::make_shared<DataCharacteristics>(*peripheral, std::move(services));
    StreamTask<ble_platform::Notification>::start(
        std::move(*stream),
        [peripheral, device_id, data](ble_platform::Notification notification, std::function<void()> next) {
            handle(*peripheral, device_id, *data, std::move(notification));
            next();
        },
        [address, served] { release(address, served); },
        [device_id](std::uint64_t lost) {
            log.warn("Notification listener for device {} fell behind: {} notifications skipped", device_id,
                     lost);
        });
}

}  // namespace qv_ble_core
