/*
 * Tests the process-wide callback slots: each set_core_*_callback stores a callable, and the
 * matching run_*_callback hands an event to it. Addresses reach callables as upper-case
 * colon-separated text, and ids given as text pass through unchanged. The fixture captures logs
 * and empties every slot in TearDown, because slots outlive a test. The cases cover what an empty
 * slot logs and clearing the discovered slot. They also cover a callable that replaces itself
 * while running, and a setter called while another thread is still inside a callable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv_ble_core/callbacks.hpp"
#include "log_capture.hpp"
#include "runtime_test_support.hpp"

namespace qv_ble_core {
namespace {

using tolvo_sdk::core::Level;
using tolvo_sdk::testing::capture_logs;
using tolvo_sdk::testing::Event;
using tolvo_sdk::testing::kEventTimeout;

// Logger target that the callback functions write under; tests filter captured records by it.
constexpr std::string_view kTarget = "qv_ble_core::callbacks";
constexpr Address kAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// The slots are process-wide: each test leaves them empty.
class CoreCallbacks : public ::testing::Test {
protected:
    tolvo_sdk::testing::CaptureSink& sink = capture_logs();

    // Without this, a callable capturing a finished test's locals by reference would stay in its
    // slot and be run by a later test.
    void TearDown() override {
        set_core_adapter_state_callback(nullptr);
        set_core_device_discovered_callback(nullptr);
        set_core_connection_state_callback(nullptr);
        set_core_battery_level_callback(nullptr);
        set_core_received_data_callback(nullptr);
    }
};

TEST_F(CoreCallbacks, AdapterStateEventWithoutCallbackIsAnError) {
    // An empty adapter-state slot logs the event at Info and then an Error.
    run_adapter_state_callback(AdapterState::PoweredOff);
    EXPECT_EQ(sink.messages(Level::Info, kTarget),
              std::vector<std::string>{"run_adapter_state_callback: PoweredOff"});
    EXPECT_EQ(sink.messages(Level::Error, kTarget),
              std::vector<std::string>{"Adapter state callback is not set"});

    std::vector<AdapterState> received;
    set_core_adapter_state_callback([&](AdapterState state) { received.push_back(state); });
    // Clears the earlier records so the Error check below covers only the run with a callable set.
    sink.clear();
    run_adapter_state_callback(AdapterState::PoweredOn);
    EXPECT_EQ(received, std::vector<AdapterState>{AdapterState::PoweredOn});
    EXPECT_TRUE(sink.messages(Level::Error, kTarget).empty());
}

TEST_F(CoreCallbacks, EventsCarryTheDeviceIdText) {
    std::vector<std::pair<std::string, PeripheralConnectionState>> states;
    std::vector<std::pair<std::string, int>> levels;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data;
    set_core_connection_state_callback(
        [&](const std::string& id, PeripheralConnectionState state) { states.emplace_back(id, state); });
    set_core_battery_level_callback(
        [&](const std::string& id, std::uint8_t level) { levels.emplace_back(id, level); });
    set_core_received_data_callback([&](const std::string& id, std::vector<std::uint8_t> bytes) {
        data.emplace_back(id, std::move(bytes));
    });

    // Address forms are formatted as text, e.g. {0x0A, ...} becomes "0A:1B:2C:3D:4E:5F". Only the
    // connection-state event is logged at Debug.
    run_connection_state_callback(kAddress, PeripheralConnectionState::Connected);
    run_battery_level_callback(kAddress, 87);
    run_received_data_callback("custom id", {1, 2, 3});

    EXPECT_EQ(states, (std::vector<std::pair<std::string, PeripheralConnectionState>>{
                          {"0A:1B:2C:3D:4E:5F", PeripheralConnectionState::Connected}}));
    EXPECT_EQ(levels, (std::vector<std::pair<std::string, int>>{{"0A:1B:2C:3D:4E:5F", 87}}));
    EXPECT_EQ(data,
              (std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{"custom id", {1, 2, 3}}}));
    EXPECT_EQ(sink.messages(Level::Debug, kTarget),
              std::vector<std::string>{"run_connection_state_callback: 0A:1B:2C:3D:4E:5F, Connected"});
}

TEST_F(CoreCallbacks, EmptySlotsStaySilent) {
    // These three events, with empty slots, leave no log record at all, unlike the adapter-state
    // event.
    run_battery_level_callback(kAddress, 50);
    run_device_discovered_callback(ScanResult{"AA:BB:CC:DD:EE:FF", "N/A", -60, {}});
    run_received_data_callback("x", {1});
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(CoreCallbacks, DiscoveredCallbackTakesTheRecordAndIsClearedAtScanStop) {
    std::vector<ScanResult> found;
    set_core_device_discovered_callback([&](ScanResult result) { found.push_back(std::move(result)); });
    const ScanResult result{"AA:BB:CC:DD:EE:FF", "TL1B-3A5F8", -61, {"4de5a20c-0001-ae20-bf63-0242ac130002"}};
    run_device_discovered_callback(result);
    // After clearing, the second run finds no callable, so found holds a single result.
    clear_core_device_discovered_callback();
    run_device_discovered_callback(result);
    EXPECT_EQ(found, std::vector<ScanResult>{result});
}

// A callable replaces its own slot mid-call: no deadlock, it finishes with its own
// captures intact, it is released once the call ends, and the next event goes to the
// replacement.
TEST_F(CoreCallbacks, CallableMayReplaceItselfWhileRunning) {
    std::vector<std::string> calls;
    auto first_state = std::make_shared<std::string>("first");
    std::weak_ptr<std::string> first_watch = first_state;
    // After first_state.reset() below, this callable holds the only strong reference. Reading
    // *first_state after replacing itself works only if the running callable stays alive until it
    // returns.
    set_core_battery_level_callback([&calls, first_state](const std::string&, std::uint8_t) {
        set_core_battery_level_callback(
            [&calls](const std::string&, std::uint8_t) { calls.push_back("second"); });
        calls.push_back(*first_state);
    });
    first_state.reset();

    // Runs on another thread with a bound, so a deadlock shows up as a time-out.
    auto done = std::async(std::launch::async, [] {
        run_battery_level_callback(kAddress, 1);
        run_battery_level_callback(kAddress, 2);
    });
    ASSERT_EQ(done.wait_for(kEventTimeout), std::future_status::ready) << "deadlock";
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    // Expired means the replaced callable was freed once its call ended.
    EXPECT_TRUE(first_watch.expired());
}

TEST_F(CoreCallbacks, SetterNeverWaitsForARunningCallable) {
    Event running;
    Event release;
    // Blocks inside the callable until release is set, so the setter below runs while a call is in
    // progress.
    set_core_connection_state_callback([&](const std::string&, PeripheralConnectionState) {
        running.set();
        release.wait();
    });
    std::thread event_thread(
        [] { run_connection_state_callback(kAddress, PeripheralConnectionState::Connecting); });
    ASSERT_TRUE(running.wait());
    auto replaced = std::async(std::launch::async, [] { set_core_connection_state_callback(nullptr); });
    // The result is taken before release.set(), so it reflects only the time the callable was
    // still blocked.
    const bool returned = replaced.wait_for(kEventTimeout) == std::future_status::ready;
    release.set();
    event_thread.join();
    EXPECT_TRUE(returned) << "setter waited for the running callable";
}

}  // namespace
}  // namespace qv_ble_core
