// The mock command responder (rule order, refusals, log records) and the loop-back write
// hook that feeds its replies back 10 ms later on a runtime.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lock.hpp"
#include "log_capture.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"
#include "testing/mock_transport.hpp"
#include "testing/mock_write_hook.hpp"
#include "testing_mock_frames.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;
using core::Level;

constexpr std::string_view kTarget = "tolvo_sdk::testing::mock_transport";

TolvoResp answer(const TolvoReq& request) {
    auto reply = generate_mock_response(request_frame(request));
    if (!reply) {
        ADD_FAILURE() << "no reply";
        return {};
    }
    return decode_reply_frame(*reply);
}

SensorConfig mock_sensor_config() {
    SensorConfig config;
    config.eeg_config = EegConfig{.eeg_subscription = true, .sample_rate = 256, .filter = 1};
    config.imu_config = ImuConfig{.acc_subscription = true, .gyro_subscription = true, .sample_rate = 100};
    return config;
}

struct RuleCase {
    const char* name;
    TolvoReq (*request)();
    void (*fill_expected)(TolvoResp&);
    const char* record;
};

const RuleCase kRuleCases[] = {
    {"device info before everything",
     [] {
         TolvoReq r;
         r.get_device_info = r.get_runtime_info = r.get_sensor_config = true;
         r.sync_timestamp_ms = 99;
         return r;
     },
     [](TolvoResp& e) {
         e.device_info = DeviceInfo{.serial_number = "SN123456789", .eeg_electrode_topology = 0};
     },
     "Mock transport: generating device_info response"},
    {"time sync before runtime information",
     [] {
         TolvoReq r;
         r.sync_timestamp_ms = 1700000000000;
         r.get_runtime_info = true;
         return r;
     },
     [](TolvoResp&) {}, "Mock transport: generating sync_time response"},
    {"runtime information before the sensor configuration",
     [] {
         TolvoReq r;
         r.get_runtime_info = r.get_sensor_config = true;
         return r;
     },
     [](TolvoResp& e) { e.runtime_info = RuntimeInfo{.boot_time = 1767775445, .uptime_ms = 3600000}; },
     "Mock transport: generating runtime_info response"},
    {"sensor configuration query before an echo",
     [] {
         TolvoReq r;
         r.get_sensor_config = true;
         r.sensor_config.get_or_create().ppg_config = PpgConfig{.ppg_mode = 15, .ppg_rate = 4};
         return r;
     },
     [](TolvoResp& e) { e.sensor_config = mock_sensor_config(); },
     "Mock transport: generating sensor_config response"},
    {"a sensor configuration is echoed",
     [] {
         TolvoReq r;
         r.sensor_config.get_or_create().eeg_config =
             EegConfig{.eeg_subscription = false, .sample_rate = 512, .filter = 6};
         r.game_mode = GameModeSetting{};
         return r;
     },
     [](TolvoResp& e) {
         e.sensor_config.get_or_create().eeg_config =
             EegConfig{.eeg_subscription = false, .sample_rate = 512, .filter = 6};
     },
     "Mock transport: generating set_sensor_config response"},
    {"anything else gets a bare reply",
     [] {
         TolvoReq r;
         r.game_mode = GameModeSetting{};
         r.factory_reset = true;
         return r;
     },
     [](TolvoResp&) {}, "Mock transport: generating generic response"},
    {"an OTA command the firmware responder leaves unanswered",
     [] {
         TolvoReq r;
         r.ota_req.get_or_create().cmd = OtaCmd::OtaAbort;
         return r;
     },
     [](TolvoResp&) {}, "Mock transport: generating generic response"},
};

TEST(MockCommandResponder, FirstMatchingRuleFillsTheReply) {
    std::uint32_t msg_id = 1000;
    for (const auto& c : kRuleCases) {
        auto& sink = capture_logs();
        auto request = c.request();
        request.msg_id = ++msg_id;
        TolvoResp expected;
        expected.msg_id = msg_id;
        c.fill_expected(expected);
        EXPECT_EQ(answer(request), expected) << c.name;
        std::vector<std::string> rule_records;
        for (const auto& record : sink.messages(Level::Debug, kTarget))
            if (record.starts_with("Mock transport: generating ")) rule_records.push_back(record);
        EXPECT_EQ(rule_records, std::vector<std::string>{c.record}) << c.name;
    }
}

TEST(MockCommandResponder, RecordsTheStepsOfOneRequest) {
    auto& sink = capture_logs();
    TolvoReq request;
    request.msg_id = 77;
    request.get_runtime_info = true;
    const auto frame = request_frame(request);
    ASSERT_TRUE(generate_mock_response(frame));
    const std::vector<std::string> expected{
        fmt::format("Mock transport: parsing command, data_len={}", frame.size()),
        fmt::format("Mock transport: src=0, dst=1, payload_len={}", frame.size() - 14),
        "Mock transport: parsed message successfully",
        "Mock transport: handling request with msg_id=77",
        "Mock transport: generating runtime_info response",
        "Mock transport: generated response with msg_id=77",
    };
    EXPECT_EQ(sink.messages(Level::Debug, kTarget), expected);
    EXPECT_TRUE(sink.messages(Level::Warn).empty());
    EXPECT_TRUE(sink.messages(Level::Error).empty());
}

TEST(MockCommandResponder, CrcIsNotChecked) {
    TolvoReq request;
    request.msg_id = 5;
    request.get_device_info = true;
    auto frame = request_frame(request);
    frame.back() ^= 0xFF;
    frame[frame.size() - 2] ^= 0x0F;
    const auto reply = generate_mock_response(frame);
    ASSERT_TRUE(reply);
    EXPECT_EQ(decode_reply_frame(*reply).device_info->serial_number, "SN123456789");
}

struct RefusalCase {
    const char* name;
    proto::Frame frame;
    Level level;
    std::string record;
};

std::vector<RefusalCase> refusal_cases() {
    TolvoResp reply;
    reply.msg_id = 3;
    reply.device_info = DeviceInfo{.serial_number = "x", .eeg_electrode_topology = 0};
    const proto::Frame garbage_payload =
        proto::build_app_to_mcu_frame(std::vector<std::uint8_t>{0x0A, 0x05, 0x01}).value();
    const proto::Frame one_to_one = proto::build_frame(std::vector<std::uint8_t>{0x08, 0x01}, 1, 1).value();
    return {
        {"13 bytes", proto::Frame(13, 0x56), Level::Warn,
         "Mock transport: command too short (need >= 14, got 13)"},
        {"empty", proto::Frame{}, Level::Warn, "Mock transport: command too short (need >= 14, got 0)"},
        {"a reply", proto::build_response_frame(reply).value(), Level::Warn,
         "Mock transport: unexpected message type"},
        {"undecodable payload", garbage_payload, Level::Error,
         "Mock transport: failed to parse message: DecodingError("},
        {"module 1 to module 1", one_to_one, Level::Error,
         "Mock transport: failed to parse message: InvalidModule(Tolvo, 1, 1)"},
    };
}

TEST(MockCommandResponder, NoReplyForWhatIsNotARequest) {
    for (const auto& c : refusal_cases()) {
        auto& sink = capture_logs();
        EXPECT_FALSE(generate_mock_response(c.frame)) << c.name;
        const auto records = sink.messages(c.level, kTarget);
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].substr(0, c.record.size()), c.record) << c.name;
    }
}

// The 14-byte minimum is a header and a CRC around an empty payload: an empty request.
TEST(MockCommandResponder, FourteenBytesAreAnEmptyRequest) {
    const auto frame = proto::build_app_to_mcu_frame({}).value();
    ASSERT_EQ(frame.size(), 14u);
    const auto reply = generate_mock_response(frame);
    ASSERT_TRUE(reply);
    EXPECT_EQ(decode_reply_frame(*reply), TolvoResp{});
}

TEST(MockCommandResponder, FirmwareRequestsGoToTheFirmwareResponder) {
    auto& sink = capture_logs();
    TolvoReq start;
    start.msg_id = 9;
    auto& ota = start.ota_req.get_or_create();
    ota.cmd = OtaCmd::OtaStart;
    ota.file_size = 4;
    start.get_device_info = true;

    TolvoResp expected;
    expected.msg_id = 9;
    auto& resp = expected.ota_resp.get_or_create();
    resp.state = OtaState::Downloading;
    resp.result = OtaResult::Passed;
    EXPECT_EQ(answer(start), expected);
    EXPECT_EQ(sink.messages(Level::Debug, kTarget).back(), "Mock transport: handled as OTA command");
}

// Records made under the MockOtaState lock reach the sink only after its release.
TEST(MockCommandResponder, WritesNoRecordUnderItsLock) {
    struct LockWatchingSink : CaptureSink {
        void write(Level level, std::string_view target, std::string_view message) override {
            if (core::tracked_locks_held() > 0) written_under_lock = true;
            CaptureSink::write(level, target, message);
        }
        std::atomic<bool> written_under_lock{false};
    };
    auto owned = std::make_unique<LockWatchingSink>();
    auto& sink = *owned;
    core::replace_log_sink_for_tests(std::move(owned));
    TolvoReq start;
    start.ota_req.get_or_create().cmd = OtaCmd::OtaStart;
    ASSERT_TRUE(generate_mock_response(request_frame(start)));
    EXPECT_FALSE(generate_mock_response(proto::Frame(3, 0)));
    EXPECT_FALSE(sink.written_under_lock);
    EXPECT_FALSE(sink.messages(Level::Info).empty());
}

// ---- the write hook

struct Delivered {
    std::string device_id;
    proto::Frame reply;
};

class DeliveryRecorder {
public:
    // A gated recorder holds each delivery until open() is called.
    explicit DeliveryRecorder(bool gated = false) {
        if (!gated) gate_.set();
    }
    void open() { gate_.set(); }

    DeliverReply deliver() {
        return [this](std::string device_id, std::span<const std::uint8_t> reply) {
            EXPECT_TRUE(gate_.wait());
            {
                std::lock_guard guard(mutex_);
                delivered_.push_back({std::move(device_id), {reply.begin(), reply.end()}});
            }
            arrived_.set();
        };
    }
    bool wait() { return arrived_.wait(); }
    std::vector<Delivered> delivered() {
        std::lock_guard guard(mutex_);
        return delivered_;
    }

private:
    std::mutex mutex_;
    std::vector<Delivered> delivered_;
    Event gate_;
    Event arrived_;
};

TolvoReq game_mode_request(std::uint32_t msg_id) {
    TolvoReq request;
    request.msg_id = msg_id;
    request.game_mode = GameModeSetting{};
    return request;
}

TEST(MockWriteHook, InjectsTheReplyLaterOnARuntime) {
    auto& sink = capture_logs();
    DeliveryRecorder recorder(/*gated=*/true);
    const auto hook = make_mock_write_hook(recorder.deliver());
    const auto frame = request_frame(game_mode_request(31));
    const auto expected = generate_mock_response(frame).value();

    qv_ble_core::runtime::Runtime runtime({.worker_threads = 2});
    Event written;
    runtime.post([&] {
        hook("dev-A", frame);
        written.set();
    });
    // The write returns while its reply is still held back: the hook never waits for it.
    ASSERT_TRUE(written.wait());
    recorder.open();
    ASSERT_TRUE(recorder.wait());
    const auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].device_id, "dev-A");
    EXPECT_EQ(delivered[0].reply, expected);

    ASSERT_TRUE(
        eventually([&] { return !sink.messages(Level::Debug, "tolvo_sdk::python::testing").empty(); }));
    EXPECT_EQ(
        sink.messages(Level::Info, "tolvo_sdk::python::testing"),
        (std::vector<std::string>{
            fmt::format("Mock transport: write callback triggered, device=dev-A, data_len={}", frame.size()),
            fmt::format("Mock transport: injecting response for device=dev-A, response_len={}",
                        expected.size()),
        }));
    EXPECT_EQ(sink.messages(Level::Debug, "tolvo_sdk::python::testing"),
              std::vector<std::string>{"Mock transport: response injected"});
}

// Outside any runtime the shared runtime carries the injection instead of failing.
TEST(MockWriteHook, WithoutACurrentRuntimeTheSharedOneInjects) {
    DeliveryRecorder recorder;
    const auto hook = make_mock_write_hook(recorder.deliver());
    const auto frame = request_frame(game_mode_request(32));
    hook("dev-B", frame);
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.delivered().at(0).reply, generate_mock_response(frame).value());
}

TEST(MockWriteHook, NothingInjectedWithoutAReply) {
    auto& sink = capture_logs();
    DeliveryRecorder recorder;
    const auto hook = make_mock_write_hook(recorder.deliver());
    hook("dev-C", proto::Frame(5, 1));
    EXPECT_EQ(sink.messages(Level::Warn, "tolvo_sdk::python::testing"),
              std::vector<std::string>{"Mock transport: failed to generate response"});
    // An injection for the first write would be due before this one's.
    hook("dev-D", request_frame(game_mode_request(33)));
    ASSERT_TRUE(recorder.wait());
    const auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].device_id, "dev-D");
}

}  // namespace
}  // namespace tolvo_sdk::testing
