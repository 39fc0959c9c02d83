/*
 * Tests `send_and_wait` against a fake headset. The function gives each request a message id,
 * writes it, and ends the callback once with the matching reply, or with no value on timeout,
 * stop, a missing write path or a displaced id. The tests also check that finished waits leave the
 * deadline queue and that a `ReplyBatchScope` holds completions until `run_deferred` or the
 * scope's end. Further tests cover the shared OTA and device-info exchanges, which turn a reply
 * into a result and log warnings. Pinning the next message id lets tests match replies and exact
 * log texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "command_test_support.hpp"
#include "log_capture.hpp"
#include "model/commands_shared.hpp"
#include "model/device.hpp"
#include "model/message_id.hpp"
#include "model/send_and_wait.hpp"
#include "model/send_and_wait_deadlines.hpp"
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
using testing::eventually;
using testing::FakeHeadset;
using testing::Outcome;
using testing::reply_frame;

// Long enough that no test expecting a reply ever reaches its timeout.
constexpr auto kLongTimeout = 10s;

using ReplyOutcome = Outcome<std::optional<TolvoResp>>;

// The request carries only an EQ mode, which tests use to tag each request and read it back from
// what the headset received.
TolvoReq eq_request(std::uint32_t mode) {
    TolvoReq request;
    request.eq_setting = proto::tolvo::EqSetting{.mode = mode};
    return request;
}

// The headset answers at once with ParamError. The error code does not fail the wait: the reply
// comes back with the pinned id 700, and no warning is logged.
TEST(SendAndWaitTest, InlineReplyCompletesWhateverItsErrorCode) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("saw-inline", answer_with(proto::tolvo::ErrCode::ParamError));
    set_next_message_id_for_tests(700);
    ReplyOutcome outcome;
    send_and_wait("saw-inline", eq_request(4), kLongTimeout, {}, outcome.callback());

    ASSERT_TRUE(outcome.done.wait());
    ASSERT_TRUE(outcome.value->has_value());
    EXPECT_EQ((*outcome.value)->msg_id, 700u);
    EXPECT_EQ((*outcome.value)->err_code, proto::tolvo::ErrCode::ParamError);
    ASSERT_EQ(headset.requests().size(), 1u);
    EXPECT_EQ(headset.requests()[0].msg_id, 700u);
    EXPECT_EQ(headset.requests()[0].eq_setting->mode, 4u);
    EXPECT_EQ(headset.pending(), 0u);
    EXPECT_TRUE(logs.messages(core::Level::Warn, "tolvo_sdk::model::device").empty());
}

// A null responder never answers, so the 30 ms timeout ends the wait with no value and one exact
// warning. A late reply for id 800 finds nothing waiting.
TEST(SendAndWaitTest, SilentDeviceTimesOutAndForgetsTheWaiter) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("saw-silent", nullptr);
    set_next_message_id_for_tests(800);
    ReplyOutcome outcome;
    send_and_wait("saw-silent", eq_request(1), 30ms, {}, outcome.callback());

    ASSERT_TRUE(outcome.done.wait());
    EXPECT_FALSE(outcome.value->has_value());
    EXPECT_EQ(
        logs.messages(core::Level::Warn, "tolvo_sdk::model::device"),
        std::vector<std::string>{"⏰ send_and_wait timeout: device_id=saw-silent, msg_id=800, timeout=30ms"});
    EXPECT_EQ(headset.pending(), 0u);
    headset.reply(reply_frame(800));  // too late: nothing waits for it any more
    EXPECT_EQ(headset.pending(), 0u);
}

// A wait that ends leaves the time-out queue at once instead of staying in it, with its
// memory, until its time-out would have come.
TEST(SendAndWaitTest, AnsweredWaitsLeaveTheTimeOutQueue) {
    // Every request is answered at once. Once all 50 end, the runtime's deadline queue must shrink
    // back, not hold 50 entries for the 10 s timeout.
    FakeHeadset headset("saw-deadlines", answer_with(0));
    auto& deadlines = DeadlineQueue::of(qv_ble_core::runtime::current_or_shared());
    const auto before = deadlines.size();
    constexpr int kRequests = 50;
    std::atomic<int> answered{0};
    Event all_answered;
    for (int i = 0; i < kRequests; ++i)
        send_and_wait("saw-deadlines", eq_request(1), kLongTimeout, {}, [&](std::optional<TolvoResp> reply) {
            if (reply && ++answered == kRequests) all_answered.set();
        });
    ASSERT_TRUE(all_answered.wait());
    // Uses "<=" because entries from other work may leave the queue too.
    EXPECT_TRUE(eventually([&] { return deadlines.size() <= before; })) << deadlines.size() << " queued";
}

// No fake headset is set up for this id, so without a central adapter there is no way to write.
TEST(SendAndWaitTest, NoWritePathFailsAtOnce) {
    // With a central adapter (a test earlier in this process installed one) BLE is the path.
    if (qv_ble_core::get_central_adapter()) GTEST_SKIP() << "a central adapter is installed";
    auto& logs = testing::capture_logs();
    ReplyOutcome outcome;
    send_and_wait("saw-no-path", eq_request(1), kLongTimeout, {}, outcome.callback());

    // Completed before send_and_wait returned, without waiting for the time-out.
    ASSERT_TRUE(outcome.done.is_set());
    EXPECT_FALSE(outcome.value->has_value());
    const auto errors = logs.messages(core::Level::Error, "tolvo_sdk::model::device");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to send command: ")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(" — cannot send to saw-no-path")) << errors[0];
    // The failed send still registered the device's handler with nothing pending. With no fixture
    // to clean up, the test removes the device itself.
    EXPECT_EQ(get_request_handler("saw-no-path")->pending_requests()->size(), 0u);
    remove_device("saw-no-path");
}

// The stop comes while the request is pending. The wait must end with no value well before the 10
// s timeout and leave nothing pending.
TEST(SendAndWaitTest, StopTakesTheWaiterOut) {
    FakeHeadset headset("saw-stop", nullptr);
    std::stop_source stop;
    ReplyOutcome outcome;
    send_and_wait("saw-stop", eq_request(1), kLongTimeout, stop.get_token(), outcome.callback());
    ASSERT_EQ(headset.pending(), 1u);

    stop.request_stop();
    ASSERT_TRUE(outcome.done.wait(2s));
    EXPECT_FALSE(outcome.value->has_value());
    EXPECT_EQ(headset.pending(), 0u);
}

// A token already stopped means nothing is written at all.
TEST(SendAndWaitTest, StoppedBeforeTheStartSendsNothing) {
    FakeHeadset headset("saw-stopped", nullptr);
    std::stop_source stop;
    stop.request_stop();
    ReplyOutcome outcome;
    send_and_wait("saw-stopped", eq_request(1), kLongTimeout, stop.get_token(), outcome.callback());

    ASSERT_TRUE(outcome.done.wait(2s));
    EXPECT_FALSE(outcome.value->has_value());
    EXPECT_TRUE(headset.requests().empty());
    EXPECT_EQ(headset.pending(), 0u);
}

// The counter wrapped onto an id that still waits: the older wait ends as a closed channel,
// and the newer keeps its entry, so the reply still reaches it.
TEST(SendAndWaitTest, DisplacedWaiterEndsAndTheNewerOneKeepsItsEntry) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("saw-displaced", nullptr);
    ReplyOutcome older;
    ReplyOutcome newer;
    set_next_message_id_for_tests(900);
    send_and_wait("saw-displaced", eq_request(1), kLongTimeout, {}, older.callback());
    // Pins the counter back to 900, so the second request reuses the id of the first, which is
    // still waiting.
    set_next_message_id_for_tests(900);
    send_and_wait("saw-displaced", eq_request(2), kLongTimeout, {}, newer.callback());

    ASSERT_TRUE(older.done.wait());
    EXPECT_FALSE(older.value->has_value());
    EXPECT_EQ(headset.pending(), 1u);
    // Error code 6 marks this reply as the newer request's.
    headset.reply(reply_frame(900, 6));
    ASSERT_TRUE(newer.done.wait());
    ASSERT_TRUE(newer.value->has_value());
    EXPECT_EQ((*newer.value)->err_code, 6);
    EXPECT_EQ(logs.messages(core::Level::Error, "tolvo_sdk::model::device"),
              std::vector<std::string>{"⚠️ send_and_wait oneshot receiver error (channel closed): "
                                       "device_id=saw-displaced, msg_id=900, error=channel closed"});
}

// 64 requests with modes 1 to 64 are answered in reverse order, each reply's error code set to its
// request's mode. Matching must go by message id, not by order.
TEST(SendAndWaitTest, ConcurrentRequestsEachGetTheirOwnReply) {
    constexpr std::uint32_t kRequests = 64;
    FakeHeadset headset("saw-many", nullptr);
    std::vector<ReplyOutcome> outcomes(kRequests);
    for (std::uint32_t i = 0; i < kRequests; ++i)
        send_and_wait("saw-many", eq_request(i + 1), kLongTimeout, {}, outcomes[i].callback());
    // Requests are recorded as they are written, which may be after `send_and_wait` returns.
    ASSERT_TRUE(eventually([&] { return headset.requests().size() >= kRequests; }));
    const auto requests = headset.requests();
    ASSERT_EQ(requests.size(), kRequests);

    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        headset.reply(reply_frame(it->msg_id, static_cast<std::int32_t>(it->eq_setting->mode)));
    for (const auto& request : requests) {
        auto& outcome = outcomes[request.eq_setting->mode - 1];
        ASSERT_TRUE(outcome.done.wait());
        ASSERT_TRUE(outcome.value->has_value());
        EXPECT_EQ((*outcome.value)->msg_id, request.msg_id);
        EXPECT_EQ((*outcome.value)->err_code, static_cast<std::int32_t>(request.eq_setting->mode));
    }
    EXPECT_EQ(headset.pending(), 0u);
}

// The reply and the time-out race at the deadline: each wait ends exactly once, either way,
// and leaves nothing in the table.
TEST(SendAndWaitTest, ReplyRacingTheTimeOutEndsEachWaitOnce) {
    // Timeouts are 1 to 4 ms (`1 + i % 4` gives 1, 2, 3, 4, 1, …), so replies from a second thread
    // land while deadlines fire.
    constexpr int kRequests = 200;
    FakeHeadset headset("saw-race", nullptr);
    std::vector<std::atomic<int>> ends(kRequests);
    std::atomic<int> ended{0};
    Event all_ended;
    for (int i = 0; i < kRequests; ++i)
        send_and_wait("saw-race", eq_request(1), std::chrono::milliseconds(1 + i % 4), {},
                      [&, i](std::optional<TolvoResp>) {
                          ++ends[i];
                          if (++ended == kRequests) all_ended.set();
                      });
    // Answer every request while their time-outs fire, from a second thread.
    std::jthread answering([&] {
        // Requests not yet recorded at this moment simply time out; either way each wait must end
        // once.
        for (const auto& request : headset.requests()) headset.reply(reply_frame(request.msg_id));
    });
    answering.join();

    ASSERT_TRUE(all_ended.wait());
    EXPECT_EQ(headset.pending(), 0u);
    // Exactly one end per request, never zero and never two.
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(ends[i].load(), 1) << "request " << i;
}

// Three requests are pending. Replies fed inside the scope clear the table but hold back the
// callbacks until `run_deferred`, which runs all three on this thread.
TEST(ReplyBatchScopeTest, RepliesFedInsideTheScopeContinueWhenTheBatchIsRun) {
    FakeHeadset headset("saw-batch", nullptr);
    std::vector<std::thread::id> ended_on;
    for (std::uint32_t i = 0; i < 3; ++i)
        send_and_wait("saw-batch", eq_request(i + 1), kLongTimeout, {}, [&](std::optional<TolvoResp> reply) {
            EXPECT_TRUE(reply.has_value());
            ended_on.push_back(std::this_thread::get_id());
        });
    ASSERT_TRUE(eventually([&] { return headset.requests().size() == 3; }));
    {
        ReplyBatchScope scope;
        for (const auto& request : headset.requests()) headset.reply(reply_frame(request.msg_id));
        EXPECT_TRUE(ended_on.empty());
        EXPECT_EQ(headset.pending(), 0u);
        scope.run_deferred();
    }
    EXPECT_EQ(ended_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

// The headset answers inline while the scope is open, and the scope closes without `run_deferred`;
// the callback must still run.
TEST(ReplyBatchScopeTest, WaitsLeftInAClosedScopeStillEnd) {
    FakeHeadset headset("saw-batch-left", answer_with(0));
    Event ended;
    {
        ReplyBatchScope scope;
        send_and_wait("saw-batch-left", eq_request(1), kLongTimeout, {}, [&](std::optional<TolvoResp> reply) {
            EXPECT_TRUE(reply.has_value());
            ended.set();
        });
    }
    EXPECT_TRUE(ended.wait());
}

TEST(SharedExchangesTest, OtaStartReportsTheDevicesErrorCode) {
    struct Case {
        std::int32_t err_code;
        std::int32_t result;
        std::vector<std::string> warnings;
    };
    // A code of 0 gives 0. Codes 3 and 4 give themselves with a warning naming the code. An
    // unknown 99 gives 0 and no warning.
    const std::vector<Case> cases{
        {0, 0, {}},
        {3, 3, {"⚠️ Device rejected OTA_START with errCode=ParamError"}},
        {4, 4, {"⚠️ Device rejected OTA_START with errCode=Busy"}},
        {99, 0, {}},
    };
    for (const auto& c : cases) {
        auto& logs = testing::capture_logs();
        FakeHeadset headset("ota-start", answer_with(c.err_code));
        Outcome<std::int32_t> outcome;
        send_ota_start("ota-start",
                       {.file_size = 1234, .file_crc32 = 0xABCDEF, .file_md5 = "m", .file_sha256 = "s"}, {},
                       outcome.callback());
        ASSERT_TRUE(outcome.done.wait());
        EXPECT_EQ(outcome.value, c.result) << "err_code " << c.err_code;
        EXPECT_EQ(logs.messages(core::Level::Warn, "tolvo_sdk::model::device"), c.warnings);
        const auto infos = logs.messages(core::Level::Info, "tolvo_sdk::model::device");
        // The CRC is logged as eight hex digits: 0xABCDEF becomes "0x00ABCDEF".
        EXPECT_NE(std::find(infos.begin(), infos.end(),
                            "🚀 Sending Start OTA Command: size=1234, CRC32=0x00ABCDEF, MD5=m, SHA256=s"),
                  infos.end());

        const auto ota = *headset.requests().at(0).ota_req;
        EXPECT_EQ(ota.cmd, proto::tolvo::OtaCmd::OtaStart);
        EXPECT_EQ(ota.image_type, proto::tolvo::OtaImageType::Firmware);
        EXPECT_EQ(ota.file_size, 1234u);
        EXPECT_EQ(ota.file_crc32, 0xABCDEFu);
    }
}

TEST(SharedExchangesTest, OtaAbortReportsTheDevicesErrorCode) {
    auto& logs = testing::capture_logs();
    FakeHeadset headset("ota-abort", answer_with(proto::tolvo::ErrCode::NotReady));
    Outcome<std::int32_t> outcome;
    send_ota_abort("ota-abort", {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    EXPECT_EQ(outcome.value, proto::tolvo::ErrCode::NotReady);
    EXPECT_EQ(logs.messages(core::Level::Warn, "tolvo_sdk::model::device"),
              std::vector<std::string>{"⚠️ Device rejected OTA_ABORT with errCode=NotReady"});
    // A default OTA request with only the abort command set must equal what the headset received.
    proto::tolvo::OtaReq expected;
    expected.cmd = proto::tolvo::OtaCmd::OtaAbort;
    EXPECT_EQ(*headset.requests().at(0).ota_req, expected);
}

TEST(SharedExchangesTest, DeviceInfoIsTheRepliesMember) {
    // The responder fills `device_info` only when the request asks for it; the exchange's result
    // is that member.
    FakeHeadset headset("device-info", [](const TolvoReq& request) {
        TolvoResp reply;
        reply.msg_id = request.msg_id;
        if (request.get_device_info) reply.device_info = proto::tolvo::DeviceInfo{.serial_number = "SN-1"};
        return std::optional(reply);
    });
    Outcome<std::optional<proto::tolvo::DeviceInfo>> outcome;
    request_device_info("device-info", {}, outcome.callback());
    ASSERT_TRUE(outcome.done.wait());
    ASSERT_TRUE(outcome.value->has_value());
    EXPECT_EQ((*outcome.value)->serial_number, "SN-1");
}

}  // namespace
}  // namespace tolvo_sdk::model
