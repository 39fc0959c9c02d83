// The notification listener over an in-memory back end: what reaches the received-data
// callable and the battery callback.

#include <gtest/gtest.h>

#include <mutex>

#include "qv_ble_core/callbacks.hpp"
#include "fake_backend.hpp"
#include "qv_ble_core/gatt.hpp"
#include "qv_ble_core/notifications.hpp"
#include "runtime_test_support.hpp"

namespace qv_ble_core {
namespace {

using ble_platform::Characteristic;
using ble_platform::Notification;
using ble_platform::testing::FakeAdapter;

constexpr Address kHeadset{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02};
const Characteristic kRx{kRxCharacteristicUuid, kHeadsetServiceUuid, ble_platform::kNotify};
const Characteristic kBattery{kBatteryLevelUuid, bluetooth_uuid16(0x180F), ble_platform::kNotify | 0x02};
const Characteristic kElsewhere{bluetooth_uuid16(0x2A37), bluetooth_uuid16(0x180D), ble_platform::kNotify};

struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data;
    std::vector<std::pair<std::string, int>> battery;
};

// The adapter's peripheral at `address`, connected; null (with a test failure) otherwise.
std::shared_ptr<ble_platform::Peripheral> connected_peripheral(ble_platform::Adapter& adapter,
                                                               Address address) {
    std::shared_ptr<ble_platform::Peripheral> peripheral;
    tolvo_sdk::testing::Event found;
    adapter.peripheral(address, [&](auto outcome) {
        if (outcome) peripheral = *outcome;
        found.set();
    });
    EXPECT_TRUE(found.wait());
    if (!peripheral) return nullptr;
    tolvo_sdk::testing::Event connected;
    peripheral->connect([&](auto) { connected.set(); });
    EXPECT_TRUE(connected.wait());
    return peripheral;
}

TEST(NotificationListener, DataGoesToTheReceivedDataCallableAndLevelsToTheBatteryCallback) {
    auto delivered = std::make_shared<Delivered>();
    tolvo_sdk::testing::Event last;
    set_core_received_data_callback([delivered](const std::string& id, std::vector<std::uint8_t> bytes) {
        std::lock_guard guard(delivered->mutex);
        delivered->data.emplace_back(id, std::move(bytes));
    });
    set_core_battery_level_callback([delivered, &last](const std::string& id, std::uint8_t level) {
        std::lock_guard guard(delivered->mutex);
        delivered->battery.emplace_back(id, level);
        if (level == 200) last.set();
    });
    auto backend = std::make_shared<FakeAdapter>();
    ble_platform::Adapter adapter(backend);
    backend->add_device(kHeadset)->known = {kRx, kBattery, kElsewhere};
    const auto peripheral = connected_peripheral(adapter, kHeadset);
    ASSERT_TRUE(peripheral);

    start_notification_listener(peripheral, {kHeadsetServiceUuid});
    start_notification_listener(peripheral, {kHeadsetServiceUuid});  // no second stream
    backend->sink.notifications(kHeadset, {Notification{kRxCharacteristicUuid, {1, 2, 3}}});
    // A batch is handled value by value, in order.
    backend->sink.notifications(
        kHeadset, {Notification{kElsewhere.uuid, {9}}, Notification{kBatteryLevelUuid, {}},
                   Notification{kBatteryLevelUuid, {0x64}}, Notification{kRxCharacteristicUuid, {4}},
                   Notification{kBatteryLevelUuid, {0xC8}}});
    ASSERT_TRUE(last.wait());

    std::lock_guard guard(delivered->mutex);
    using Data = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
    EXPECT_EQ(delivered->data, (Data{{"AA:BB:CC:DD:EE:02", {1, 2, 3}}, {"AA:BB:CC:DD:EE:02", {4}}}));
    using Levels = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(delivered->battery, (Levels{{"AA:BB:CC:DD:EE:02", 100}, {"AA:BB:CC:DD:EE:02", 200}}));
    set_core_received_data_callback(nullptr);
    set_core_battery_level_callback(nullptr);
}

TEST(NotificationListener, ALinkThatComesBackWhileTheOldListenerStillDrainsGetsAListenerOfItsOwn) {
    constexpr Address kOther{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x03};
    auto delivered = std::make_shared<Delivered>();
    auto first_taken = std::make_shared<tolvo_sdk::testing::Event>();
    auto let_go = std::make_shared<tolvo_sdk::testing::Event>();
    auto old_drained = std::make_shared<tolvo_sdk::testing::Event>();
    auto after_reconnect = std::make_shared<tolvo_sdk::testing::Event>();
    // The first value holds its listener up, as a slow received-data callable would.
    set_core_received_data_callback([delivered, first_taken, let_go, old_drained, after_reconnect](
                                        const std::string&, std::vector<std::uint8_t> bytes) {
        if (bytes == std::vector<std::uint8_t>{1}) {
            first_taken->set();
            let_go->wait();
        }
        std::lock_guard guard(delivered->mutex);
        delivered->data.emplace_back("", bytes);
        if (bytes == std::vector<std::uint8_t>{2}) old_drained->set();
        if (bytes == std::vector<std::uint8_t>{3}) after_reconnect->set();
    });
    auto backend = std::make_shared<FakeAdapter>();
    ble_platform::Adapter adapter(backend);
    backend->add_device(kOther)->known = {kRx};
    const auto peripheral = connected_peripheral(adapter, kOther);
    ASSERT_TRUE(peripheral);
    start_notification_listener(peripheral, {kHeadsetServiceUuid});
    backend->sink.notifications(kOther, {Notification{kRxCharacteristicUuid, {1}}});
    backend->sink.notifications(kOther, {Notification{kRxCharacteristicUuid, {2}}});
    ASSERT_TRUE(first_taken->wait());

    backend->sink.link(kOther, false);
    backend->sink.link(kOther, true);
    start_notification_listener(peripheral, {kHeadsetServiceUuid});
    start_notification_listener(peripheral, {kHeadsetServiceUuid});  // no second stream on this link
    let_go->set();
    ASSERT_TRUE(old_drained->wait());
    backend->sink.notifications(kOther, {Notification{kRxCharacteristicUuid, {3}}});

    EXPECT_TRUE(after_reconnect->wait(std::chrono::seconds(3))) << "the new link's values reach nobody";
    {
        std::lock_guard guard(delivered->mutex);
        using Data = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
        EXPECT_EQ(delivered->data, (Data{{"", {1}}, {"", {2}}, {"", {3}}}));
    }
    set_core_received_data_callback(nullptr);
}

}  // namespace
}  // namespace qv_ble_core
