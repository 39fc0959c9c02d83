// The request log's JSON: camel-case keys in declaration order, defaults left out, enum
// protocol names, 64-bit integers and bytes as strings, and failure on unnamed enum values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

struct JsonCase {
    std::string name;
    TolvoReq request;
    std::string json;  // expected rendering, or the failure text when `fails`
    bool fails = false;
};

template <typename Fill>
TolvoReq req(Fill fill) {
    TolvoReq request;
    fill(request);
    return request;
}

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<JsonCase> json_cases() {
    return {
        {"query", req([](auto& m) { m.msg_id = 5, m.get_device_info = true; }),
         R"({"msgId":5,"getDeviceInfo":true})"},
        {"empty request", TolvoReq{}, "{}"},
        {"64-bit as a string", req([](auto& m) { m.sync_timestamp_ms = 500; }),
         R"({"syncTimestampMs":"500"})"},
        {"enum names", req([](auto& m) {
             m.anc_setting = AncSetting{1, 11};
         }),
         R"({"ancSetting":{"mode":"ANC_ON","level":"LEVEL_MEDIUM"}})"},
        {"present but empty member", req([](auto& m) { m.game_mode.emplace(); }), R"({"gameMode":{}})"},
        {"false member equals empty", req([](auto& m) { m.game_mode = GameModeSetting{false}; }),
         R"({"gameMode":{}})"},
        {"97 to 99 before 50 and 51", req([](auto& m) {
             m.msg_id = 1, m.debug_enabled = m.get_eeg_diag_config = m.get_battery_event = true;
             m.eeg_diag_config.emplace().reset_to_default = true;
             m.find_headset.emplace().ring = true;
         }),
         R"({"msgId":1,"findHeadset":{"ring":true},"getBatteryEvent":true,"debugEnabled":true,)"
         R"("getEegDiagConfig":true,"eegDiagConfig":{"resetToDefault":true}})"},
        {"negative sint32",
         req([](auto& m) { m.eeg_diag_config.emplace().chip1.emplace().rld.emplace().body_bias_dac = -5; }),
         R"({"eegDiagConfig":{"chip1":{"rld":{"bodyBiasDac":-5}}}})"},
        {"sensor config keys", req([](auto& m) {
             auto& config = m.sensor_config.emplace();
             config.eeg_config = EegConfig{true, EegSampleRate::EegSampleRate256hz, 5};
             config.imu_config = ImuConfig{true, true, ImuSampleRate::Off};
             config.ppg_config = PpgConfig{15, PpgReportRate::PpgReportRate25hz};
         }),
         R"({"sensorConfig":{"eegConfig":{"eegSubscription":true,"sampleRate":"EEG_SAMPLE_RATE_256HZ","filter":5},)"
         R"("imuConfig":{"accSubscription":true,"gyroSubscription":true,"sampleRate":"IMU_SAMPLE_RATE_OFF"},)"
         R"("ppgConfig":{"ppgMode":15,"ppgRate":"PPG_REPORT_RATE_25HZ"}}})"},
        {"key config", req([](auto& m) {
             m.key_setting.emplace().config = KeyConfig{2, 5, 4, 3};
         }),
         R"({"keySetting":{"config":{"singleTap":"SINGLE_TAP_BATTERY_REPORT","doubleTap":"DOUBLE_TAP_PREV_TRACK",)"
         R"("tripleTap":"TRIPLE_TAP_NEXT_TRACK","slideMode":"SLIDE_MODE_OFF"}}})"},
        {"OTA start, every key in order", req([](auto& m) {
             auto& ota = m.ota_req.emplace();
             ota = OtaReq{OtaCmd::OtaStart,
                          OtaImageType::MiniFirmware,
                          4096,
                          "d41d",
                          "e3b0",
                          7,
                          8,
                          9,
                          OtaData{1, bytes("abc"), true, 2, 3, 4},
                          10,
                          11,
                          12,
                          13,
                          14,
                          OtaPacketFormat::Tlv,
                          {0xFB, 0xFF},
                          true,
                          true};
         }),
         R"({"otaReq":{"cmd":"OTA_START","imageType":"OTA_IMAGE_TYPE_MINI_FIRMWARE","fileSize":4096,)"
         R"("fileMd5":"d41d","fileSha256":"e3b0","fileCrc32":7,"targetVersion":8,"minVersion":9,)"
         R"("otaData":{"offset":1,"data":"YWJj","finished":true,"seqNum":2,"crc32":3,"totalSize":4},)"
         R"("preferredChunkSize":10,"segmentOffset":11,"segmentSize":12,"segmentCrc32":13,"resumeOffset":14,)"
         R"("packetFormat":"OTA_PACKET_FORMAT_TLV","resumeToken":"+/8=","clearUserData":true,)"
         R"("applyAfterTransfer":true}})"},
        {"Base64 with two pads", req([](auto& m) { m.ota_req.emplace().resume_token = {0xFF}; }),
         R"({"otaReq":{"resumeToken":"/w=="}})"},
        {"string escapes", req([](auto& m) {
             m.announce_identity = AnnounceIdentity{Role::Car, "a\"b\\\n\x01\x1f/\u00e9", "1.0"};
         }),
         R"({"announceIdentity":{"role":"ROLE_CAR","appId":"a\"b\\\n\u0001\u001f/)"
         "\u00e9"
         R"(","appVersion":"1.0"}})"},
        {"uint32 maximum", req([](auto& m) { m.msg_id = 0xFFFFFFFF; }), R"({"msgId":4294967295})"},
        {"every active-host request", req([](auto& m) {
             m.active_host_control.emplace().action = ActiveHostAction::TakeoverHeartbeat;
             m.active_host_event_ack.emplace().event_id = 3;
         }),
         R"({"activeHostControl":{"action":"TAKEOVER_HEARTBEAT"},"activeHostEventAck":{"eventId":3}})"},
        {"diag chip config", req([](auto& m) {
             auto& chip = m.eeg_diag_config.emplace().chip2.emplace();
             chip.aclq_pga_gain = 8, chip.dc_loff_pga_gain = 1, chip.loff_sr = 1000, chip.ecg_pn_to_vmid = 1;
             chip.ref.emplace().dc_role = DcLoffRole::DcLoffRoleSource;
             chip.ecg4_aclq = EegDiagAclqChannelConfig{true, false};
             chip.rbias.emplace().rbias_n_en_mask = 3;
         }),
         R"({"eegDiagConfig":{"chip2":{"aclqPgaGain":"LOFF_PGA_GAIN_8X","dcLoffPgaGain":"LOFF_PGA_GAIN_1X",)"
         R"("loffSr":"LOFF_SR_1000SPS","ref":{"dcRole":"DC_LOFF_ROLE_SOURCE"},"rbias":{"rbiasNEnMask":3},)"
         R"("ecg4Aclq":{"pEn":true},"ecgPnToVmid":"ECG_PN_TO_VMID_SHORTED"}}})"},
        {"unnamed OTA command", req([](auto& m) { m.msg_id = 1, m.ota_req.emplace().cmd = 9; }),
         "Invalid variant 9", true},
        {"unnamed PPG rate",
         req([](auto& m) { m.sensor_config.emplace().ppg_config.emplace().ppg_rate = 9; }),
         "Invalid variant 9", true},
        {"unnamed double tap", req([](auto& m) { m.key_setting.emplace().config.emplace().double_tap = 2; }),
         "Invalid variant 2", true},
        {"unnamed DC role",
         req([](auto& m) { m.eeg_diag_config.emplace().chip1.emplace().el1.emplace().dc_role = 3; }),
         "Invalid variant 3", true},
        {"gain 3 is not a power of two",
         req([](auto& m) { m.eeg_diag_config.emplace().chip1.emplace().aclq_pga_gain = 3; }),
         "Invalid variant 3", true},
        {"gain 16", req([](auto& m) { m.eeg_diag_config.emplace().chip1.emplace().dc_loff_pga_gain = 16; }),
         "Invalid variant 16", true},
        {"ECG mode 2", req([](auto& m) { m.eeg_diag_config.emplace().chip1.emplace().ecg_pn_to_vmid = 2; }),
         "Invalid variant 2", true},
        {"negative enum", req([](auto& m) { m.wear_detection.emplace().mode = -1; }), "Invalid variant -1",
         true},
        {"the first unnamed value is reported", req([](auto& m) {
             m.anc_setting = AncSetting{7, 8};
             m.active_host_control.emplace().action = 6;
         }),
         "Invalid variant 7", true},
    };
}

TEST(ProtoSchemaJson, RendersRequestsAndFailsOnUnnamedEnums) {
    for (const auto& c : json_cases()) {
        const auto json = request_json(c.request);
        ASSERT_EQ(json.ok(), !c.fails) << c.name;
        EXPECT_EQ(c.fails ? json.error() : *json, c.json) << c.name;
    }
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
