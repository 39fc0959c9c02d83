#include "qv_ble_core/connect.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"
#include "qv_ble_core/gatt.hpp"
#include "qv_ble_core/notifications.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::connect"};

struct MtuSetting {
    tolvo_sdk::core::SharedMutex mutex;
    std::size_t mtu = kDefaultMtu;
};

MtuSetting& setting() {
    return tolvo_sdk::core::never_destroyed<MtuSetting>();
}

}  // namespace

std::size_t get_mtu() {
    std::shared_lock lock(setting().mutex);
    return setting().mtu;
}

void set_mtu(std::size_t mtu) {
    if (mtu < kMinMtu) {
        log.warn("MTU value too small, ignoring.");
        return;
    }
    if (mtu > kMaxMtu) {
        log.warn("MTU value too large, ignoring.");
        return;
    }
    std::unique_lock lock(setting().mutex);
    setting().mtu = mtu;
}

}  // namespace qv_ble_core

namespace qv_ble_core::connect {
namespace {

constinit tolvo_sdk::core::Logger connect_log{"qv_ble_core::connect"};

using ble_platform::Characteristic;
using tolvo_sdk::core::Err;
using tolvo_sdk::core::Unit;

template <typename Predicate>
std::optional<Characteristic> first_characteristic(const Peripheral& peripheral, Predicate matches) {
    for (const auto& c : peripheral.characteristics())
        if (matches(c)) return c;
    return std::nullopt;
}

constexpr std::array kDeviceInformation{kManufacturerNameUuid, kModelNumberUuid, kSerialNumberUuid,
                                        kHardwareRevisionUuid, kFirmwareRevisionUuid};

// Reads the Device Information strings one after the other, then logs them.
void log_device_information(std::shared_ptr<Peripheral> peripheral,
                            std::shared_ptr<std::vector<std::string>> texts, std::function<void()> done) {
    if (texts->size() == kDeviceInformation.size()) {
        const BLEDeviceInfo info{(*texts)[0], (*texts)[1], (*texts)[2], (*texts)[3], (*texts)[4]};
        connect_log.info("BLE Device info: {}", debug_string(info));
        return done();
    }
    const auto uuid = kDeviceInformation[texts->size()];
    read_characteristic_text(
        peripheral, uuid, [peripheral, texts, done = std::move(done)](std::string text) mutable {
            texts->push_back(std::move(text));
            log_device_information(std::move(peripheral), std::move(texts), std::move(done));
        });
}

void read_battery(std::shared_ptr<Peripheral> peripheral, std::function<void()> done) {
    const auto battery =
        first_characteristic(*peripheral, [](const auto& c) { return c.uuid == kBatteryLevelUuid; });
    if (!battery) return done();
    peripheral->subscribe(*battery, [peripheral, battery = *battery,
                                     done = std::move(done)](ble_platform::Outcome<Unit> subscribed) mutable {
        if (!subscribed) connect_log.error("Failed to subscribe to battery: {}", subscribed.error().text);
        peripheral->read(
            battery, [peripheral, done = std::move(done)](ble_platform::Outcome<ble_platform::Bytes> value) {
                if (!value) {
                    connect_log.error("Failed to read battery level: {}", value.error().text);
                } else if (!value->empty()) {
                    // An empty value has no level to report.
                    const auto level = value->front();
                    connect_log.info("Read battery level: {}", level);
                    if (level <= 100) run_battery_level_callback(peripheral->address(), level);
                }
                done();
            });
    });
}

void subscribe_and_finish(std::shared_ptr<Peripheral> peripheral, std::vector<tolvo_sdk::core::Uuid> services,
                          StatusDone done) {
    const auto notify = first_characteristic(*peripheral, [&](const Characteristic& c) {
        return c.has(ble_platform::kNotify) && std::ranges::find(services, c.service) != services.end();
    });
    if (!notify) return done(Err{std::string("Notify characteristic not found")});
    connect_log.debug("RX Characteristic: {}", ble_platform::debug_string(*notify));
    peripheral->subscribe(*notify, [peripheral, services = std::move(services),
                                    done = std::move(done)](ble_platform::Outcome<Unit> subscribed) mutable {
        if (!subscribed) return done(Err{subscribed.error().text});
        connect_log.debug("Subscribed to RX characteristic.");
        read_battery(peripheral,
                     [peripheral, services = std::move(services), done = std::move(done)]() mutable {
                         log_device_information(
                             peripheral, std::make_shared<std::vector<std::string>>(),
                             [peripheral, services = std::move(services), done = std::move(done)]() mutable {
                                 // A link lost on the way leaves nothing to listen to.
                                 if (!peripheral->link_up())
                                     return done(Err{std::string("Device is not connected")});
                                 start_notification_listener(peripheral, std::move(services));
                                 done(Unit{});
                             });
                     });
    });
}

}  // namespace

void find_peripheral(const std::shared_ptr<Adapter>& adapter, const Address& address, PeripheralDone done) {
    adapter->peripheral(address,
                        [done = std::move(done)](ble_platform::Outcome<std::shared_ptr<Peripheral>> found) {
                            if (!found) return done(Err{found.error().text});
                            done(std::move(*found));
                        });
}

void connect_peripheral(const std::shared_ptr<Adapter>& adapter, const Address& address,
                        std::vector<tolvo_sdk::core::Uuid> services, StatusDone done) {
    find_peripheral(
        adapter, address,
        [services = std::move(services), done = std::move(done)](
            tolvo_sdk::core::Result<std::shared_ptr<Peripheral>, std::string> found) mutable {
            if (!found) return done(Err{found.error()});
            auto peripheral = *found;
            peripheral->connect([peripheral, services = std::move(services),
                                 done = std::move(done)](ble_platform::Outcome<Unit> connected) mutable {
                if (!connected) return done(Err{connected.error().text});
                connect_log.info("Discovering services...");
                peripheral->discover_services(
                    [peripheral, services = std::move(services),
                     done = std::move(done)](ble_platform::Outcome<Unit> discovered) mutable {
                        if (!discovered) return done(Err{discovered.error().text});
                        subscribe_and_finish(peripheral, std::move(services), std::move(done));
                    });
            });
        });
}

void read_characteristic_text(std::shared_ptr<Peripheral> peripheral, const tolvo_sdk::core::Uuid& uuid,
                              std::function<void(std::string)> done) {
    const auto found = first_characteristic(*peripheral, [&](const auto& c) { return c.uuid == uuid; });
    if (!found) return done(std::string{});
    peripheral->read(*found, [done = std::move(done)](ble_platform::Outcome<ble_platform::Bytes> value) {
        if (!value) return done(std::string{});
        done(device_ids::utf8_lossy(*value));
    });
}

void disconnect_ble(const std::string& device_id, std::function<void()> done) {
    auto adapter = get_central_adapter();
    if (!adapter) {
        connect_log.error("No central adapter available.");
        return done();
    }
    auto address = device_ids::parse_mac_address(device_id);
    if (!address) {
        connect_log.error("Failed to disconnect: {}", address.error().message());
        return done();
    }
    connect_log.info("disconnect_ble, peripheral_id: {}", ble_platform::debug_string(*address));
    run_connection_state_callback(*address, PeripheralConnectionState::Disconnecting);
    find_peripheral(
        adapter, *address,
        [done = std::move(done)](tolvo_sdk::core::Result<std::shared_ptr<Peripheral>, std::string> found) {
            if (!found) {
                connect_log.error("Failed to disconnect: {}", found.error());
                return done();
            }
            auto peripheral = *found;
            peripheral->disconnect([peripheral, done](ble_platform::Outcome<Unit> disconnected) {
                if (!disconnected) connect_log.error("Failed to disconnect: {}", disconnected.error().text);
                done();
            });
        });
}

}  // namespace qv_ble_core::connect
