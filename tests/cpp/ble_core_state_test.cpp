/*
 * Tests process-wide core state and helpers: MTU range checks with warnings, MAC address parsing
 * and formatting, state names, and the debug form of device info. It also covers the scan flag,
 * filter and seen-device set, and the central adapter slot. MTU, scan state and the adapter slot
 * persist across tests, so each test either restores them or, for the adapter slot, walks its
 * whole life in one test. Most cases loop over a table under SCOPED_TRACE, so a failure names the
 * input it came from.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/connect.hpp"
#include "fake_backend.hpp"
#include "qv_ble_core/gatt.hpp"
#include "log_capture.hpp"
#include "qv_ble_core/scan.hpp"
#include "qv_ble_core/types.hpp"

namespace qv_ble_core {
namespace {

using tolvo_sdk::core::Level;
using tolvo_sdk::testing::capture_logs;

constexpr std::string_view kConnectTarget = "qv_ble_core::connect";

// The MTU is process-wide: every test leaves the default behind.
class MtuTest : public ::testing::Test {
protected:
    // Restores the default so a value set here never leaks into another test.
    void TearDown() override { set_mtu(kDefaultMtu); }
};

TEST_F(MtuTest, StartsAtTheDefault) {
    EXPECT_EQ(get_mtu(), 517u);
}

// Accepted range is 23 to 517 inclusive. Below it warns "too small" and above it "too large", and
// the stored value is left unchanged.
TEST_F(MtuTest, StoresValuesInRangeAndIgnoresOthersWithAWarning) {
    struct Case {
        std::size_t value;
        std::optional<std::string> warning;  // none: stored
    };
    const std::vector<Case> cases{
        {23, std::nullopt},
        {517, std::nullopt},
        {185, std::nullopt},
        {22, "MTU value too small, ignoring."},
        {0, "MTU value too small, ignoring."},
        {518, "MTU value too large, ignoring."},
        {65535, "MTU value too large, ignoring."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // An in-range value set first, so an ignored value leaves 100 visible. For example, 22
        // warns and get_mtu() stays 100, while 185 is stored.
        set_mtu(100);
        auto& sink = capture_logs();
        set_mtu(c.value);
        EXPECT_EQ(get_mtu(), c.warning ? 100u : c.value);
        const auto warnings = sink.messages(Level::Warn, kConnectTarget);
        if (c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{*c.warning});
        else
            EXPECT_TRUE(warnings.empty());
    }
}

TEST(MacAddress, ParsesSixHexBytesAndFormatsThemUpperCase) {
    struct Case {
        std::string text;
        Address address;
    };
    // Each part is one or more hex digits of either case with value at most 0xFF, so "a" gives
    // 0x0A and "00ff" gives 0xFF.
    const std::vector<Case> cases{
        {"aa:bb:cc:dd:ee:ff", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"01:23:45:67:89:Ab", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
        {"a:b:c:d:e:f", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"00ff:0:1:2:3:4", {0xFF, 0x00, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = device_ids::parse_mac_address(c.text);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(*parsed, c.address);
    }
    EXPECT_EQ(device_ids::format_mac_address(*device_ids::parse_mac_address("aa:bb:cc:dd:ee:ff")),
              "AA:BB:CC:DD:EE:FF");
    // Formatting always writes two upper-case digits per byte, e.g. 0x0A becomes "0A".
    EXPECT_EQ(device_ids::format_mac_address({0x00, 0x01, 0x0A, 0x10, 0xA0, 0xFF}), "00:01:0A:10:A0:FF");
}

TEST(MacAddress, RejectsMalformedIds) {
    // Rejected inputs: five or seven parts, non-hex digits, empty text, an empty part, a leading
    // or trailing colon, 0x100, a sign, a leading space, dashes, and a name.
    for (const std::string text :
         {"AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:FF:00", "AA:BB:CC:DD:EE:GG", "", "AA::CC:DD:EE:FF",
          "AA:BB:CC:DD:EE:FF:", ":AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:100", "+A:BB:CC:DD:EE:FF",
          " AA:BB:CC:DD:EE:FF", "AA-BB-CC-DD-EE-FF", "my-headset"}) {
        SCOPED_TRACE(text);
        auto parsed = device_ids::parse_mac_address(text);
        ASSERT_FALSE(parsed.ok());
        // The error message repeats the rejected text after a fixed prefix.
        EXPECT_EQ(parsed.error().message(), "Malformed device id: " + text);
    }
}

TEST(BleCoreTypes, StateNames) {
    EXPECT_EQ(state_name(AdapterState::Unknown), "Unknown");
    EXPECT_EQ(state_name(AdapterState::PoweredOn), "PoweredOn");
    EXPECT_EQ(state_name(AdapterState::PoweredOff), "PoweredOff");
    EXPECT_EQ(state_name(PeripheralConnectionState::Connecting), "Connecting");
    EXPECT_EQ(state_name(PeripheralConnectionState::Connected), "Connected");
    EXPECT_EQ(state_name(PeripheralConnectionState::Disconnecting), "Disconnecting");
    EXPECT_EQ(state_name(PeripheralConnectionState::Disconnected), "Disconnected");
    // Disconnected has the numeric value 3, so the order of the enumerators must not change.
    EXPECT_EQ(static_cast<int>(PeripheralConnectionState::Disconnected), 3);
}

TEST(BleCoreTypes, DeviceInfoDebugForm) {
    EXPECT_EQ(
        debug_string({"Tolvo", "TL1B", "SN-001", "1.0", "2.3.4"}),
        R"(BLEDeviceInfo { manufacturer: "Tolvo", model: "TL1B", serial: "SN-001", hardware: "1.0", firmware: "2.3.4" })");
    EXPECT_EQ(
        debug_string({"a\"b", "c\\d", "e\nf", "", "\x01"}),
        R"(BLEDeviceInfo { manufacturer: "a\"b", model: "c\\d", serial: "e\nf", hardware: "", firmware: "\u{1}" })");
}

TEST(ScanState, FlagFilterAndSeenDevices) {
    EXPECT_FALSE(scan::is_scanning());
    scan::set_scanning(true);
    EXPECT_TRUE(scan::is_scanning());
    scan::set_scanning(false);
    EXPECT_FALSE(scan::is_scanning());

    const std::vector<Uuid> filter{kRxCharacteristicUuid, kHeadsetServiceUuid};
    scan::set_scan_filter(filter);
    EXPECT_EQ(scan::scan_filter(), filter);

    scan::clear_seen_devices();
    // insert_seen_device returns true only the first time an id is added since the last clear.
    EXPECT_TRUE(scan::insert_seen_device("AA:BB:CC:DD:EE:FF"));
    EXPECT_FALSE(scan::insert_seen_device("AA:BB:CC:DD:EE:FF"));
    EXPECT_TRUE(scan::insert_seen_device("AA:BB:CC:DD:EE:00"));
    scan::clear_seen_devices();
    EXPECT_TRUE(scan::insert_seen_device("AA:BB:CC:DD:EE:FF"));
    // Clears at the end so no seen ids carry over into other tests.
    scan::clear_seen_devices();
}

std::shared_ptr<Adapter> make_fake_adapter() {
    // Each call wraps a new FakeAdapter with no devices.
    return std::make_shared<Adapter>(std::make_shared<ble_platform::testing::FakeAdapter>());
}

// The adapter slot can never be emptied again, so one test walks its whole life.
TEST(CentralAdapter, EmptyUntilChosenThenReplacedButNeverEmptied) {
    // The slot starts empty only if no earlier test in the process set it.
    EXPECT_EQ(get_central_adapter(), nullptr);
    auto first = make_fake_adapter();
    set_central_adapter(first);
    EXPECT_EQ(get_central_adapter(), first);
    auto second = make_fake_adapter();
    set_central_adapter(second);
    EXPECT_EQ(get_central_adapter(), second);
    // A use count of 1 means the slot let go of the replaced adapter.
    EXPECT_EQ(first.use_count(), 1) << "the replaced adapter is still held";
    // Passing nullptr is ignored, so the slot keeps the second adapter.
    set_central_adapter(nullptr);
    EXPECT_EQ(get_central_adapter(), second);
}

}  // namespace
}  // namespace qv_ble_core
