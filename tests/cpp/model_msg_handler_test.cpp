#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "model/device.hpp"
#include "model/message_handler.hpp"
#include "proto/pending_requests.hpp"
#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {
namespace {

using core::Level;
using model::DeviceMessageSink;
using model::handle_device_message;
using tolvo::TolvoResp;

constexpr std::string_view kHandlerTarget = "tolvo_sdk::proto::msg_handler";
const std::string kId = "handler-device";

// Every call the handler makes, as text, plus the records it hands over.
class RecordingSink : public DeviceMessageSink {
public:
    void eeg_to_algorithms(const std::string& id, const model::EegRecord& record,
                           std::size_t channels) override {
        calls.push_back(fmt::format("algo_eeg({}, seq={}, channels={})", id, record.seq_num, channels));
    }
    void rr_intervals(const std::string& id, std::span<const std::uint32_t> rr,
                      std::uint32_t confidence) override {
        calls.push_back(fmt::format("rr({}, [{}], {})", id, fmt::join(rr, ", "), confidence));
    }
    void eeg(const std::string& id, model::EegRecord record) override {
        calls.push_back(fmt::format("eeg({}, seq={})", id, record.seq_num));
        eeg_records.push_back(std::move(record));
    }
    void imu(const std::string& id, model::ImuRecord record) override {
        calls.push_back(fmt::format("imu({}, seq={})", id, record.seq_num));
        imu_records.push_back(std::move(record));
    }
    void ppg(const std::string& id, model::PpgRecord record) override {
        calls.push_back(fmt::format("ppg({}, seq={})", id, record.seq_num));
        ppg_records.push_back(std::move(record));
    }
    void device_event(const std::string& id, std::uint8_t code, std::uint32_t first,
                      std::uint32_t second) override {
        calls.push_back(fmt::format("device({}, {}, {}, {})", id, code, first, second));
    }
    void audio_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        calls.push_back(fmt::format("audio({}, {}, {})", id, code, value));
    }
    void host_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        calls.push_back(fmt::format("host({}, {}, {})", id, code, value));
    }

    std::vector<std::string> calls;
    std::vector<model::EegRecord> eeg_records;
    std::vector<model::ImuRecord> imu_records;
    std::vector<model::PpgRecord> ppg_records;
};

// A device state outside the registry, named so that its short name is "SN".
struct Fixture {
    Fixture() { state.set_name("TL1B-sn"); }
    void handle(const TolvoMessage& message) { handle_device_message(kId, state, message, sink); }

    model::DeviceState state{std::make_shared<RequestResponseHandler>(std::make_shared<PendingRequests>())};
    RecordingSink sink;
};

// Members built field by field: brace-initialising only some fields trips
// -Wmissing-field-initializers.
tolvo::DeviceEvent device_event_of(std::uint32_t timestamp, std::int32_t type) {
    tolvo::DeviceEvent event;
    event.timestamp = timestamp;
    event.type = type;
    return event;
}
tolvo::AudioEvent audio_event_of(std::int32_t type, std::uint32_t eq_mode = 0, bool spatial = false) {
    tolvo::AudioEvent event;
    event.type = type;
    event.eq_mode = eq_mode;
    event.spatial_audio_enabled = spatial;
    return event;
}
tolvo::ActiveHostEvent host_event_of(std::uint32_t event_id, std::int32_t type) {
    tolvo::ActiveHostEvent event;
    event.event_id = event_id;
    event.event_type = type;
    return event;
}
tolvo::OtaResp ota_of(std::int32_t state, std::uint32_t offset, std::int32_t result) {
    tolvo::OtaResp ota;
    ota.state = state;
    ota.offset = offset;
    ota.result = result;
    return ota;
}
tolvo::EegElectrodeStatus electrode(bool lead_off, std::int32_t aclq_state, float impedance) {
    tolvo::EegElectrodeStatus status;
    status.lead_off = lead_off;
    status.aclq_state = aclq_state;
    status.impedance = impedance;
    return status;
}
tolvo::RawData raw_of(std::int32_t green1, std::int32_t green2, std::int32_t ir, std::int32_t red) {
    tolvo::RawData raw;
    raw.green1 = green1;
    raw.green2 = green2;
    raw.ir = ir;
    raw.red = red;
    return raw;
}

struct EventCase {
    const char* name;
    std::function<void(TolvoResp&)> fill;
    std::vector<std::string> calls;
    std::optional<std::string> summary;  // the one Info record, when there is one
};

std::string device(std::string_view args) {
    return fmt::format("device({}, {})", kId, args);
}
std::string host(std::string_view args) {
    return fmt::format("host({}, {})", kId, args);
}
std::string audio(std::string_view args) {
    return fmt::format("audio({}, {})", kId, args);
}

TEST(MsgHandler, EventsAndSummaryLines) {
    const std::vector<EventCase> cases{
        {"battery event only",
         [](TolvoResp& r) { r.battery_event.get_or_create().battery = 80; },
         {device("5, 0, 80")},
         std::nullopt},
        {"headset status",
         [](TolvoResp& r) {
             r.msg_id = 7;
             r.headset_status.get_or_create().battery = 55;
         },
         {device("5, 0, 55")},
         "[SN] mcu_to_app: msgId=7, errCode=0(NONE), fields=[headset_status]"},
        {"power on",
         [](TolvoResp& r) { r.device_event = device_event_of(1234, tolvo::DeviceEventType::PowerOn); },
         {device("1, 1234, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"power off",
         [](TolvoResp& r) { r.device_event = device_event_of(9, 3); },
         {device("3, 9, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"low-power off",
         [](TolvoResp& r) { r.device_event = device_event_of(9, 4); },
         {device("4, 9, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"timeout off",
         [](TolvoResp& r) { r.device_event = device_event_of(9, 5); },
         {device("5, 9, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"type read as its low byte",
         [](TolvoResp& r) { r.device_event = device_event_of(9, 0x103); },
         {device("3, 9, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"pairing completed is a host event",
         [](TolvoResp& r) { r.device_event.get_or_create().type = tolvo::DeviceEventType::PairingCompleted; },
         {host("1, 0")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"event none",
         [](TolvoResp& r) { r.device_event.get_or_create(); },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"unknown device event",
         [](TolvoResp& r) { r.device_event.get_or_create().type = 6; },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_event]"},
        {"eq mode changed",
         [](TolvoResp& r) { r.audio_event = audio_event_of(1, 3); },
         {audio("1, 3")},
         std::nullopt},
        {"codec changed",
         [](TolvoResp& r) { r.audio_event = audio_event_of(2, 3); },
         {audio("3, 0")},
         std::nullopt},
        {"spatial audio on",
         [](TolvoResp& r) { r.audio_event = audio_event_of(3, 0, true); },
         {audio("2, 1")},
         std::nullopt},
        {"spatial audio off",
         [](TolvoResp& r) { r.audio_event = audio_event_of(3); },
         {audio("2, 0")},
         std::nullopt},
        {"unknown audio event", [](TolvoResp& r) { r.audio_event = audio_event_of(9); }, {}, std::nullopt},
        {"host deactivated",
         [](TolvoResp& r) { r.active_host_event = host_event_of(11, 1); },
         {host("3, 11")},
         std::nullopt},
        {"host activated",
         [](TolvoResp& r) { r.active_host_event = host_event_of(12, 2); },
         {host("2, 12")},
         std::nullopt},
        {"unknown host event",
         [](TolvoResp& r) { r.active_host_event = host_event_of(0, 0); },
         {},
         std::nullopt},
        {"busy product id",
         [](TolvoResp& r) {
             r.err_code = 4;
             r.product_id.get_or_create().product_id = 77;
         },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=4(BUSY), fields=[product_id]"},
        {"unnamed error code",
         [](TolvoResp& r) {
             r.err_code = 42;
             r.product_id.get_or_create();
         },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=42(ERROR), fields=[product_id]"},
        {"negative error code",
         [](TolvoResp& r) {
             r.err_code = -3;
             r.runtime_info.get_or_create();
         },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=-3(ERROR), fields=[runtime_info]"},
        {"last named error code",
         [](TolvoResp& r) {
             r.err_code = 12;
             r.sensor_config.get_or_create();
         },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=12(ACTIVE_HOST_DENIED), fields=[sensor_config]"},
        {"software version",
         [](TolvoResp& r) {
             r.msg_id = 3;
             r.software_version.get_or_create().version = {1, 2, 0};
         },
         {},
         "[SN] mcu_to_app: msgId=3, errCode=0(NONE), fields=[sw_version], sw_version=[1, 2, 0]"},
        {"device info",
         [](TolvoResp& r) { r.device_info.get_or_create().serial_number = "SN-001"; },
         {},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_info], serial_number=SN-001"},
        {"fields in their fixed order, software version suffix first",
         [](TolvoResp& r) {
             r.ota_resp.get_or_create();
             r.device_event.get_or_create();
             r.headset_status.get_or_create().battery = 1;
             r.runtime_info.get_or_create();
             r.product_id.get_or_create();
             r.software_version.get_or_create().version = {9};
             r.sensor_config.get_or_create();
             r.device_info.get_or_create();
         },
         {device("5, 0, 1")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[device_info, sensor_config, sw_version, "
         "product_id, "
         "runtime_info, headset_status, device_event, ota_resp], sw_version=[9]"},
        {"several events, in the handler's order",
         [](TolvoResp& r) {
             r.active_host_event = host_event_of(5, 2);
             r.audio_event = audio_event_of(1, 2);
             r.headset_status.get_or_create().battery = 40;
             r.battery_event.get_or_create().battery = 41;
             r.device_event = device_event_of(8, 1);
         },
         {device("1, 8, 0"), device("5, 0, 41"), device("5, 0, 40"), audio("1, 2"), host("2, 5")},
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[headset_status, device_event]"},
        {"members that are not listed", [](TolvoResp& r) { r.eq_setting.get_or_create(); }, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto& logs = testing::capture_logs();
        Fixture f;
        TolvoResp reply;
        c.fill(reply);
        f.handle(reply);
        EXPECT_EQ(f.sink.calls, c.calls) << c.name;
        const auto info = logs.messages(Level::Info, kHandlerTarget);
        EXPECT_EQ(info, c.summary ? std::vector<std::string>{*c.summary} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(MsgHandler, MembersAreLoggedAtDebugWithTheFullId) {
    auto& logs = testing::capture_logs();
    Fixture f;
    TolvoResp reply;
    reply.device_info.get_or_create().serial_number = "X";
    reply.battery_event.get_or_create().battery = 3;
    f.handle(reply);
    const auto debug = logs.messages(Level::Debug, kHandlerTarget);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "Device info for handler-device: " + tolvo::debug_string(*reply.device_info));
    EXPECT_EQ(debug[1], "Battery event for handler-device: " + tolvo::debug_string(*reply.battery_event));
}

TEST(MsgHandler, OtaRepliesReplaceTheLatestAndMidUploadSummariesAreSkipped) {
    struct OtaCase {
        std::uint32_t offset;
        std::int32_t state;
        std::int32_t result;
        std::optional<std::string> summary;
    };
    const std::vector<OtaCase> cases{
        {20480, tolvo::OtaState::Downloading, tolvo::OtaResult::Passed,
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[ota_resp], ota_state=Downloading, offset=20480, "
         "result=Passed"},
        {20000, tolvo::OtaState::Downloading, tolvo::OtaResult::Passed, std::nullopt},
        {20000, tolvo::OtaState::Verifying, tolvo::OtaResult::Passed,
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[ota_resp], ota_state=Verifying, offset=20000, "
         "result=Passed"},
        {0, 9, 15,
         "[SN] mcu_to_app: msgId=0, errCode=0(NONE), fields=[ota_resp], ota_state=None, offset=0, "
         "result=Err"},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto& logs = testing::capture_logs();
        TolvoResp reply;
        reply.ota_resp = ota_of(c.state, c.offset, c.result);
        f.handle(reply);
        EXPECT_EQ(f.state.latest_ota_response(), *reply.ota_resp);
        const auto info = logs.messages(Level::Info, kHandlerTarget);
        EXPECT_EQ(info, c.summary ? std::vector<std::string>{*c.summary} : std::vector<std::string>{})
            << c.offset;
        EXPECT_EQ(logs.messages(Level::Debug, kHandlerTarget),
                  std::vector<std::string>{"OTA response for handler-device: " +
                                           tolvo::debug_string(*reply.ota_resp)});
    }
}

TolvoResp eeg_packet(std::uint32_t seq, std::size_t values) {
    TolvoResp reply;
    reply.msg_id = 70;
    auto& eeg = reply.sensor_data.get_or_create().eeg_data.get_or_create();
    eeg.seq_num = seq;
    eeg.timestamp_ms = 5000;
    eeg.sample_rate_hz = tolvo::EegSampleRate::EegSampleRate256hz;
    eeg.filter = 3;
    eeg.eeg_voltages.assign(values, 2.0f);
    eeg.sample_timestamps_us = {1, 2, 3};
    return reply;
}

TEST(MsgHandler, EegPacketsGoToTheAlgorithmsThenTheCallback) {
    struct ChannelCase {
        std::size_t values;
        std::size_t channels;
    };
    for (const auto& c : std::vector<ChannelCase>{{224, 7}, {192, 6}, {100, 1}, {0, 7}, {42, 7}, {6, 6}}) {
        auto& logs = testing::capture_logs();
        Fixture f;
        f.handle(eeg_packet(32, c.values));
        EXPECT_EQ(f.sink.calls, (std::vector<std::string>{
                                    fmt::format("algo_eeg({}, seq=32, channels={})", kId, c.channels),
                                    fmt::format("eeg({}, seq=32)", kId),
                                }));
        EXPECT_TRUE(logs.messages(Level::Info, kHandlerTarget).empty());
        EXPECT_EQ(logs.messages(Level::Debug, kHandlerTarget),
                  std::vector<std::string>{fmt::format(
                      "[SN] mcu_to_app: msgId=70, eeg_seq=32, ts=5000ms, voltages={}", c.values)});
    }
}

TEST(MsgHandler, EegRecordCarriesThePacketAndSevenElectrodeStatuses) {
    Fixture f;
    auto reply = eeg_packet(64, 14);
    f.handle(reply);
    ASSERT_EQ(f.sink.eeg_records.size(), 1u);
    const auto& plain = f.sink.eeg_records[0];
    EXPECT_EQ(plain.seq_num, 64u);
    EXPECT_EQ(plain.timestamp_ms, 5000u);
    EXPECT_EQ(plain.sample_rate_hz, 256u);
    EXPECT_EQ(plain.filter, 3u);
    EXPECT_EQ(plain.eeg_voltages, std::vector<float>(14, 2.0f));
    EXPECT_TRUE(plain.channel_status.empty());

    auto& set = reply.sensor_data->eeg_data->electrode_status.get_or_create();
    set.m1 = electrode(false, 1, 1200.5f);
    set.t3 = electrode(true, 3, 9.0f);
    set.a1 = electrode(false, 7, 1.0f);
    set.m2 = electrode(false, 2, 2.0f);
    set.t4 = electrode(false, -1, 3.0f);
    set.ref1 = electrode(false, 1, 4.0f);
    // a2 and ref2 absent; bias and ref1_link are not reported.
    f.handle(reply);
    using model::ContactQuality;
    const std::vector<model::ChannelStatusRecord> expected{
        {false, ContactQuality::Good, 1200.5f}, {true, ContactQuality::Off, 9.0f},
        {false, ContactQuality::Unknown, 1.0f}, {false, ContactQuality::Poor, 2.0f},
        {false, ContactQuality::Unknown, 3.0f}, {true, ContactQuality::Unknown, 0.0f},
        {true, ContactQuality::Unknown, 0.0f},
    };
    EXPECT_EQ(f.sink.eeg_records.at(1).channel_status, expected);
}

TEST(MsgHandler, SensorPacketsAreCountedPerStream) {
    Fixture f;
    for (const std::uint32_t seq : {0u, 32u, 64u, 160u}) f.handle(eeg_packet(seq, 7));
    const auto eeg = f.state.eeg_loss()->loss_stats();
    EXPECT_EQ(eeg.total_received, 4u);
    EXPECT_EQ(eeg.total_lost, 2u);

    for (const std::uint32_t seq : {1u, 2u, 3u, 5u}) {
        TolvoResp reply;
        auto& imu = reply.sensor_data.get_or_create().imu_data.get_or_create();
        imu.seq_num = seq;
        imu.acc_data = {1, 0, 2, 0, 3, 0};
        f.handle(reply);
        auto& ppg = reply.sensor_data->ppg_data.get_or_create();
        ppg.seq_num = seq * 2;
        ppg.report.get_or_create();
        reply.sensor_data->imu_data.reset();
        f.handle(reply);
    }
    EXPECT_EQ(f.state.imu_loss()->loss_stats().total_received, 4u);
    EXPECT_EQ(f.state.imu_loss()->loss_stats().total_lost, 1u);
    EXPECT_EQ(f.state.ppg_loss()->loss_stats().total_received, 4u);
    EXPECT_EQ(f.state.ppg_loss()->loss_stats().total_lost, 5u);  // 2, 4, 6, 10: 1 + 1 + 3
}

TEST(MsgHandler, ImuPacketBuildsItsRecordAndEmptyOnesAreIgnored) {
    auto& logs = testing::capture_logs();
    Fixture f;
    TolvoResp reply;
    reply.msg_id = 4;
    auto& imu = reply.sensor_data.get_or_create().imu_data.get_or_create();
    imu.seq_num = 9;
    imu.timestamp_ms = 321;
    imu.sample_rate = tolvo::ImuSampleRate::ImuSampleRate100hz;
    imu.gyro_scale = 0.5f;
    f.handle(reply);
    EXPECT_TRUE(f.sink.calls.empty());
    EXPECT_EQ(f.state.imu_loss()->loss_stats().total_received, 0u);
    EXPECT_TRUE(logs.messages(Level::Info, kHandlerTarget).empty());

    imu.acc_data = {1, 2, 3, 4, 5, 6};
    imu.acc_scale = 0.25f;
    f.handle(reply);
    ASSERT_EQ(f.sink.imu_records.size(), 1u);
    const model::ImuRecord expected{
        .seq_num = 9,
        .timestamp_ms = 321,
        .sample_rate = 100,
        .acc_data = {1, 2, 3, 4, 5, 6},
        .gyro_data = {},
        .acc_scale = 0.25f,
        .gyro_scale = 0.5f,
    };
    EXPECT_EQ(f.sink.imu_records[0], expected);
    EXPECT_EQ(logs.messages(Level::Debug, kHandlerTarget),
              std::vector<std::string>{"IMU data for SN: seq=9, sample_rate=100, acc=6B, gyro=0B"});
    EXPECT_TRUE(logs.messages(Level::Info, kHandlerTarget).empty());
}

TEST(MsgHandler, PpgPacketBuildsItsRecordAndFeedsRrIntervals) {
    Fixture f;
    TolvoResp reply;
    auto& ppg = reply.sensor_data.get_or_create().ppg_data.get_or_create();
    ppg.seq_num = 12;
    ppg.timestamp_ms = 900;
    ppg.report_rate = tolvo::PpgReportRate::PpgReportRate25hz;
    ppg.mode = 2;
    auto& report = ppg.report.get_or_create();
    report.contact = tolvo::PpgContact::ContactOn;
    report.hr = tolvo::HrResult{.hr = 725, .confidence = 90};
    report.hrv = tolvo::HrvResult{.rr_intervals = {812, 790}, .confidence = 60};
    report.spo2 = tolvo::Spo2Result{.spo2 = 97, .confidence = 80};
    report.raw = {raw_of(1, -1, 3, 4), raw_of(5, 6, 7, -8)};
    f.handle(reply);

    EXPECT_EQ(f.sink.calls, (std::vector<std::string>{fmt::format("rr({}, [812, 790], 60)", kId),
                                                      fmt::format("ppg({}, seq=12)", kId)}));
    model::PpgRecord expected;
    expected.seq_num = 12;
    expected.timestamp_ms = 900;
    expected.heart_rate = 72;
    expected.hr_confidence = 90;
    expected.hrv = 812;
    expected.hrv_confidence = 60;
    expected.spo2 = 97;
    expected.spo2_confidence = 80;
    expected.skin_contact = true;
    expected.raw_data = {1, 0xFFFFFFFFu, 3, 4, 5, 6, 7, 0xFFFFFFF8u};
    expected.mode = 2;
    expected.report_rate = 4;
    EXPECT_EQ(f.sink.ppg_records.at(0), expected);

    // Absent results read as zero; only ContactOn is skin contact.
    report.hr.reset();
    report.spo2.reset();
    report.hrv = tolvo::HrvResult{.rr_intervals = {}, .confidence = 5};
    report.contact = tolvo::PpgContact::ContactOff;
    report.raw.clear();
    f.handle(reply);
    const auto& bare = f.sink.ppg_records.at(1);
    EXPECT_EQ(bare.heart_rate, 0u);
    EXPECT_EQ(bare.hr_confidence, 0u);
    EXPECT_EQ(bare.hrv, 0u);
    EXPECT_EQ(bare.hrv_confidence, 5u);
    EXPECT_EQ(bare.spo2, 0u);
    EXPECT_FALSE(bare.skin_contact);
    EXPECT_TRUE(bare.raw_data.empty());
}

TEST(MsgHandler, PpgPacketWithoutReportDoesNothing) {
    Fixture f;
    TolvoResp reply;
    reply.sensor_data.get_or_create().ppg_data.get_or_create().seq_num = 3;
    f.handle(reply);
    EXPECT_TRUE(f.sink.calls.empty());
    EXPECT_EQ(f.state.ppg_loss()->loss_stats().total_received, 0u);
}

TEST(MsgHandler, RequestsAreIgnored) {
    auto& logs = testing::capture_logs();
    Fixture f;
    tolvo::TolvoReq request;
    request.msg_id = 5;
    request.get_device_info = true;
    f.handle(request);
    EXPECT_TRUE(f.sink.calls.empty());
    EXPECT_TRUE(logs.messages(Level::Info, kHandlerTarget).empty());
    EXPECT_TRUE(logs.messages(Level::Debug, kHandlerTarget).empty());
}

TEST(MsgHandler, HandlingNeverRegistersTheDevice) {
    testing::capture_logs();
    Fixture f;
    TolvoResp reply = eeg_packet(0, 7);
    reply.ota_resp.get_or_create().offset = 10240;
    reply.sensor_data->imu_data.get_or_create().acc_data = {1};
    f.handle(reply);
    EXPECT_EQ(model::find_device_state(kId), nullptr);
    EXPECT_TRUE(f.state.latest_ota_response().has_value());
}

TEST(MsgHandler, UnnamedDevicesShowTheirIdTail) {
    auto& logs = testing::capture_logs();
    model::DeviceState state{std::make_shared<RequestResponseHandler>(std::make_shared<PendingRequests>())};
    RecordingSink sink;
    TolvoResp reply;
    reply.product_id.get_or_create();
    handle_device_message("aa:bb:cc:dd:ee:ff", state, reply, sink);
    EXPECT_EQ(logs.messages(Level::Info, kHandlerTarget),
              std::vector<std::string>{"[EE:FF] mcu_to_app: msgId=0, errCode=0(NONE), fields=[product_id]"});
}

}  // namespace
}  // namespace tolvo_sdk::proto
