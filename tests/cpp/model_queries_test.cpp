/*
 * Tests the host's device commands without a radio: time-sync timestamps and requests, the keys of
 * host-control replies, the device set-up sequence, OTA abort, and the runtime-info and
 * event-history queries. The command tests stand up a FakeHeadset that records every request it
 * receives and answers by a given rule, then run a command whose Outcome callback the test waits
 * on. The set-up tests replace the radio connection with connect_with and compare the log records
 * captured under the device target, with the registry's own messages filtered out. The two BLE
 * set-up tests share the process-wide central adapter slot, so whether the first one can run
 * depends on test order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "command_test_support.hpp"
#include "fake_backend.hpp"
#include "log_capture.hpp"
#include "model/commands_host.hpp"
#include "model/commands_queries.hpp"
#include "model/commands_setup.hpp"
#include "model/device.hpp"
#include "wiring/headset_connection.hpp"
#include "proto/frame.hpp"
#include "proto/msg_builder.hpp"
#include "proto/tolvo/codec.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::model {
namespace {

using namespace std::chrono_literals;
using proto::tolvo::TolvoReq;
using proto::tolvo::TolvoResp;
using testing::answer_with;
using testing::Event;
using testing::FakeHeadset;
using testing::Outcome;
using testing::reply_with_code;
using testing::with_request_id;
using Clock = std::chrono::system_clock;

// Log target that both the set-up steps and the device registry write under; setup_records filters
// by it.
constexpr auto kDeviceTarget = "tolvo_sdk::model::device";

TEST(TimeSyncTest, TimestampDropsTheFractionOfAMillisecond) {
    struct Case {
        Clock::duration since_epoch;
        std::uint64_t expected;
    };
    // Whole milliseconds are kept by truncation, so 1999900us (1999.9 ms) gives 1999 and 999999ns
    // gives 0. Any time before the epoch, even by one nanosecond, gives 0 rather than a wrapped
    // unsigned value.
    const Case cases[] = {
        {1999900us, 1999},
        {0ns, 0},
        {999999ns, 0},
        {-1ms, 0},
        {-1ns, 0},
        {std::chrono::duration_cast<Clock::duration>(1767775445123ms + 999us), 1767775445123},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sync_timestamp_ms(Clock::time_point(c.since_epoch)), c.expected) << c.since_epoch.count();
}

TEST(TimeSyncTest, RequestCarriesTheClockAndNothingElse) {
    const auto before = sync_timestamp_ms(Clock::now());
    // The two clock readings bracket the request, so its stamp must lie between them even when the
    // millisecond ticks over during the call.
    auto request = time_sync_request();
    const auto after = sync_timestamp_ms(Clock::now());
    EXPECT_GE(request.sync_timestamp_ms, before);
    EXPECT_LE(request.sync_timestamp_ms, after);
    // With the stamp zeroed, the request must equal a default TolvoReq, which shows that no other
    // member is set, msg_id included.
    request.sync_timestamp_ms = 0;
    EXPECT_EQ(request, TolvoReq{});
}

TEST(HostControlReplyTest, KeysFollowTheMembersTheReplyCarries) {
    using Entries = std::vector<std::pair<std::string_view, std::int32_t>>;
    struct Case {
        const char* name;
        TolvoResp reply;
        Entries expected;
    };
    TolvoResp refused;
    refused.err_code = proto::tolvo::ErrCode::ActiveHostDenied;
    refused.active_host_control = proto::tolvo::ActiveHostControlResp{.failure_reason = 2};
    TolvoResp connected;
    connected.connected_device = proto::tolvo::ConnectedDeviceResp{
        .phone_connected = true, .car_connected = false, .active_host = 1, .active_host_mode = 2};
    TolvoResp unknown_code;
    unknown_code.err_code = -7;
    // err_code is reported twice, as "err_code" and "error", and "active_host_failure_reason"
    // reads 0 when the reply has no host-control member. The four connected-device keys appear
    // only when that member is present, with booleans as 1 or 0. An unknown code such as -7 passes
    // through unchanged.
    const Case cases[] = {
        {"refused", refused, {{"err_code", 12}, {"error", 12}, {"active_host_failure_reason", 2}}},
        {"connected",
         connected,
         {{"err_code", 0},
          {"error", 0},
          {"active_host_failure_reason", 0},
          {"phone_connected", 1},
          {"car_connected", 0},
          {"active_host", 1},
          {"active_host_mode", 2}}},
        {"unknown code", unknown_code, {{"err_code", -7}, {"error", -7}, {"active_host_failure_reason", 0}}},
    };
    for (const auto& c : cases) {
        const auto reply = host_control_reply(c.reply);
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(reply->entries, c.expected) << c.name;
    }
}

// Setup's connection step succeeds or fails as told, without any radio.
ConnectStep connect_with(std::optional<std::string> failure, std::vector<std::string>* seen) {
    // The step records the id it was asked for, ignores the stop token and calls done at once, so
    // set-up continues on the calling thread.
    return [failure, seen](std::string device_id, std::stop_token, ConnectDone done) {
        seen->push_back(device_id);
        if (failure)
            done(core::Err{*failure});
        else
            done(core::Unit{});
    };
}

using SetupOutcome = Outcome<core::Status<std::string>>;

// The set-up's own records: the registry writes under the same target.
std::vector<std::string> setup_records(const testing::CaptureSink& logs, core::Level level) {
    auto messages = logs.messages(level, kDeviceTarget);
    // Drops the registry's create and remove messages, so that only the set-up steps' records are
    // compared.
    std::erase_if(messages, [](const std::string& message) {
        return message.starts_with("Created new device") || message.starts_with("Removing device") ||
               message.starts_with("Device removed");
    });
    return messages;
}

TEST(DeviceSetupTest, AFailedConnectionEndsTheSetupWithItsText) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("setup-refused", answer_with(0));
    std::vector<std::string> connected;
    SetupOutcome outcome;
    run_device_setup("setup-refused", connect_with("Device not found", &connected), {}, outcome.callback());

    ASSERT_TRUE(outcome.done.wait());
    ASSERT_FALSE(outcome.value->ok());
    EXPECT_EQ(outcome.value->error(), "Device not found");
    EXPECT_EQ(connected, std::vector<std::string>{"setup-refused"});
    // A failed connection must stop set-up before any request reaches the headset.
    EXPECT_TRUE(headset.requests().empty());
    EXPECT_EQ(setup_records(logs, core::Level::Info),
              std::vector<std::string>{"Connecting to device: setup-refused"});
    EXPECT_TRUE(setup_records(logs, core::Level::Warn).empty());
}

TEST(DeviceSetupTest, ConnectedHeadsetIsSynchronisedThenAsked) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("setup-ok", with_request_id([](const TolvoReq& request) {
                            TolvoResp reply;
                            if (request.get_device_info)
                                reply.device_info = proto::tolvo::DeviceInfo{.serial_number = "SN123456789"};
                            return std::optional(reply);
                        }));
    std::vector<std::string> connected;
    SetupOutcome outcome;
    const auto before = sync_timestamp_ms(Clock::now());
    run_device_setup("setup-ok", connect_with(std::nullopt, &connected), {}, outcome.callback());

    ASSERT_TRUE(outcome.done.wait());
    EXPECT_TRUE(outcome.value->ok());
    const auto requests = headset.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request is the time sync, stamped no earlier than just before set-up began; the
    // second asks for device info and carries no stamp, so the two are separate messages.
    EXPECT_GE(requests[0].sync_timestamp_ms, before);
    EXPECT_FALSE(requests[0].get_device_info);
    EXPECT_TRUE(requests[1].get_device_info);
    EXPECT_EQ(requests[1].sync_timestamp_ms, 0u);
    EXPECT_EQ(
        setup_records(logs, core::Level::Info),
        (std::vector<std::string>{"Connecting to device: setup-ok", "Syncing time...",
                                  "✓ Time sync successful", "Querying device info...",
                                  "✓ Device info: SN=SN123456789", "Device setup completed for setup-ok"}));
    EXPECT_TRUE(setup_records(logs, core::Level::Warn).empty());
}

TEST(DeviceSetupTest, UnansweredStepsOnlyWarn) {
    auto& logs = testing::capture_logs();
    // Silent to the time sync; the device-information reply lacks its member.
    FakeHeadset headset("setup-partial", with_request_id([](const TolvoReq& request) {
                            // The time sync gets no answer, so it waits out its 2000ms timeout;
                            // the info request is answered with code 6 but no device_info member,
                            // which counts as a failure.
                            return request.get_device_info ? reply_with_code(6) : std::nullopt;
                        }));
    std::vector<std::string> connected;
    SetupOutcome outcome;
    run_device_setup("setup-partial", connect_with(std::nullopt, &connected), {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    // Both failed steps are only warned about, and set-up still ends ok.
    EXPECT_TRUE(outcome.value->ok());
    EXPECT_EQ(headset.requests().size(), 2u);
    EXPECT_EQ(setup_records(logs, core::Level::Warn),
              (std::vector<std::string>{"⏰ send_and_wait timeout: device_id=setup-partial, msg_id=" +
                                            std::to_string(headset.requests()[0].msg_id) + ", timeout=2000ms",
                                        "⚠ Time sync failed (non-fatal)",
                                        "⚠ Failed to get device info (non-fatal)"}));
    EXPECT_EQ(setup_records(logs, core::Level::Info).back(), "Device setup completed for setup-partial");
}

std::shared_ptr<qv_ble_core::Adapter> make_fake_adapter() {
    // Wraps the platform's fake adapter, which knows no devices, in the core Adapter type.
    return std::make_shared<qv_ble_core::Adapter>(std::make_shared<ble_platform::testing::FakeAdapter>());
}

// The adapter slot is never emptied: once a test of this process has installed one, only the
// second case can be shown.
TEST(DeviceSetupTest, BleStepFailsWithoutAdapter) {
    // Installing an adapter cannot be undone, so this case can only be observed when no earlier
    // test has installed one.
    if (qv_ble_core::get_central_adapter()) GTEST_SKIP() << "a central adapter is installed";
    auto& logs = testing::capture_logs();
    SetupOutcome outcome;
    wiring::setup_device("AA:BB:CC:DD:EE:FF", {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    ASSERT_FALSE(outcome.value->ok());
    EXPECT_EQ(outcome.value->error(), "No central adapter available.");
    EXPECT_EQ(logs.messages(core::Level::Error, "tolvo_sdk::ble::lib"),
              std::vector<std::string>{"No central adapter available."});
    EXPECT_EQ(setup_records(logs, core::Level::Info),
              std::vector<std::string>{"Connecting to device: AA:BB:CC:DD:EE:FF"});
}

TEST(DeviceSetupTest, BleStepFailsForAHeadsetTheAdapterDoesNotKnow) {
    // The fake adapter knows no headset at this address, so the connection step fails with "Device
    // not found" and set-up ends before any request.
    qv_ble_core::set_central_adapter(make_fake_adapter());
    auto& logs = testing::capture_logs();
    SetupOutcome outcome;
    wiring::setup_device("AA:BB:CC:DD:EE:FF", {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    ASSERT_FALSE(outcome.value->ok());
    EXPECT_EQ(outcome.value->error(), "Device not found");
    EXPECT_EQ(setup_records(logs, core::Level::Info),
              std::vector<std::string>{"Connecting to device: AA:BB:CC:DD:EE:FF"});
}

TEST(AbortOtaTest, ForgetsTheLatestOtaReplyWhateverTheAnswer) {
    FakeHeadset headset("abort-ota", answer_with(4));
    TolvoResp progress;
    auto& ota = progress.ota_resp.get_or_create();
    ota.state = proto::tolvo::OtaState::Downloading;
    ota.offset = 512;
    // Stores a Downloading reply at offset 512 as the device's latest OTA reply; the wait is
    // needed because the listener stores it asynchronously.
    receive_chunk("abort-ota", *proto::build_response_frame(progress));
    ASSERT_TRUE(testing::eventually([] { return latest_ota_response("abort-ota").has_value(); }));

    Outcome<core::Unit> outcome;
    // The headset answers the abort with code 4, yet the stored reply must still be cleared.
    abort_ota("abort-ota", {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    EXPECT_FALSE(latest_ota_response("abort-ota").has_value());
    const auto requests = headset.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].ota_req.has_value());
    EXPECT_EQ(requests[0].ota_req->cmd, proto::tolvo::OtaCmd::OtaAbort);
}

TEST(QueryTest, MissingMemberIsNothingButAnEmptyHistoryIsAList) {
    FakeHeadset headset("query-bare", answer_with(3));
    Outcome<std::optional<proto::tolvo::RuntimeInfo>> runtime;
    get_runtime_info("query-bare", {}, runtime.callback());
    Outcome<std::optional<std::vector<proto::tolvo::DeviceEvent>>> history;
    get_device_event_history("query-bare", {}, history.callback());
    ASSERT_TRUE(runtime.done.wait(1s));
    ASSERT_TRUE(history.done.wait(1s));
    // An absent runtime-info member yields nothing, while an absent event history yields an empty
    // list, so callers cannot tell "no events" from "not sent".
    EXPECT_FALSE(runtime.value->has_value());
    ASSERT_TRUE(history.value->has_value());
    EXPECT_TRUE((*history.value)->empty());
    const auto requests = headset.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The runtime-info request must carry only its message id and the get_runtime_info flag.
    TolvoReq expected;
    expected.msg_id = requests[0].msg_id;
    expected.get_runtime_info = true;
    EXPECT_EQ(requests[0], expected);
}

}  // namespace
}  // namespace tolvo_sdk::model
