// The log form of messages, members and enum names.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "proto/tolvo/codec.hpp"
#include "proto/tolvo/enum_names.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

struct DebugCase {
    std::string name;
    std::string actual;
    std::string expected;
};

// The tail of `text` from the first `marker` on.
std::string from(const std::string& text, std::string_view marker) {
    const auto pos = text.find(marker);
    return pos == std::string::npos ? text : text.substr(pos);
}

template <typename M, typename Fill>
std::string debug_of(Fill fill) {
    M message;
    fill(message);
    return debug_string(message);
}

TEST(ProtoSchemaDebug, RendersEveryKindOfValue) {
    const std::vector<DebugCase> cases = {
        {"string and named enum",
         debug_of<DeviceInfo>([](auto& m) { m.serial_number = "SN123456789", m.eeg_electrode_topology = 2; }),
         R"(DeviceInfo { serial_number: "SN123456789", eeg_electrode_topology: V2 })"},
        {"member written r#type", debug_of<DeviceEvent>([](auto& m) { m.timestamp = 5, m.type = 1; }),
         "DeviceEvent { timestamp: 5, r#type: PowerOn }"},
        {"unnamed enum as a number", debug_of<DeviceEvent>([](auto& m) { m.timestamp = 5, m.type = 9; }),
         "DeviceEvent { timestamp: 5, r#type: 9 }"},
        {"negative unnamed enum", debug_of<DeviceEvent>([](auto& m) { m.type = -3; }),
         "DeviceEvent { timestamp: 0, r#type: -3 }"},
        {"all members at their defaults", debug_of<OtaResp>([](auto& m) { m.state = OtaState::Downloading; }),
         "OtaResp { state: Downloading, offset: 0, result: Err, negotiated_chunk_size: 0, progress: 0, "
         "total_size: 0, file_crc32: 0, segment_crc32: 0, sw_version: 0, hw_version: 0, image_type: Invalid, "
         "packet_format: Legacy, resume_token: [], mtu: 0 }"},
        {"single member", debug_of<BatteryEvent>([](auto& m) { m.battery = 80; }),
         "BatteryEvent { battery: 80 }"},
        {"reply lists 26 members, 98 before 50", debug_of<TolvoResp>([](auto& m) { m.msg_id = 7; }),
         "TolvoResp { msg_id: 7, err_code: None, device_info: None, runtime_info: None, sensor_config: None, "
         "sensor_data: None, ota_resp: None, software_version: None, product_id: None, color_id: None, "
         "headset_status: None, eq_setting: None, key_setting: None, prompt_language: None, "
         "connected_device: None, "
         "spatial_audio: None, wear_detection: None, vol_up_long_press: None, vol_down_long_press: None, "
         "audio_event: None, battery_event: None, device_event: None, active_host_event: None, "
         "active_host_control: None, device_event_history: [], eeg_diag_config: None }"},
        {"request lists 97 to 99 before 50 and 51",
         debug_of<TolvoReq>([](auto& m) { m.debug_enabled = true; }),
         "TolvoReq { msg_id: 0, sync_timestamp_ms: 0, get_device_info: false, get_runtime_info: false, "
         "get_sensor_config: false, sensor_config: None, ota_req: None, get_software_version: false, "
         "get_product_id: false, get_color_id: false, get_headset_status: false, eq_setting: None, "
         "key_setting: None, prompt_language: None, get_connected_devices: false, factory_reset: false, "
         "spatial_audio: None, wear_detection: None, vol_up_long_press: None, vol_down_long_press: None, "
         "anc_setting: None, game_mode: None, hires_audio: None, find_headset: None, announce_identity: "
         "None, "
         "active_host_control: None, active_host_event_ack: None, get_battery_event: false, "
         "get_device_event_history: false, debug_enabled: true, get_eeg_diag_config: false, "
         "eeg_diag_config: None }"},
        {"error code 13 as a number", debug_of<TolvoResp>([](auto& m) { m.err_code = 13; }).substr(0, 40),
         "TolvoResp { msg_id: 0, err_code: 13, dev"},
        {"string escapes", debug_of<DeviceInfo>([](auto& m) {
             m.serial_number = std::string("a\"b\\c\td\re\nf", 11) + std::string(1, '\0') +
                               "g'h\x01\x7f\u00e9\u200b\u00a0\U0001F600\xff";
         }),
         "DeviceInfo { serial_number: "
         "\"a\\\"b\\\\c\\td\\re\\nf\\0g'h\\u{1}\\u{7f}\u00e9\\u{200b}\u00a0\U0001F600"
         "\\u{fffd}\", eeg_electrode_topology: Unspecified }"},
        {"bytes", debug_of<SoftwareVersionResp>([](auto& m) {
             m.version = {1, 2, 255};
         }),
         "SoftwareVersionResp { version: [1, 2, 255] }"},
        {"lists, floats and a nested status", debug_of<EegData>([](auto& m) {
             m.seq_num = 3, m.sample_rate_hz = 256;
             m.electrode_status.emplace().m1 = EegElectrodeStatus{true, 2, 1e-5f};
             m.eeg_voltages = {1.0f, -0.25f, std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::infinity(), 1.5e16f};
             m.sample_timestamps_us = {1, 4294967295u};
         }),
         "EegData { seq_num: 3, timestamp_ms: 0, sample_rate_hz: EegSampleRate256hz, electrode_status: "
         "Some(EegElectrodeStatusSet { m2: None, t4: None, a2: None, ref1: None, bias: None, "
         "m1: Some(EegElectrodeStatus { lead_off: true, aclq_state: EegContactPoor, impedance: 1e-5 }), t3: "
         "None, "
         "a1: None, ref1_link: None, ref2: None }), filter: 0, eeg_voltages: [1.0, -0.25, NaN, -inf, "
         "1.5e16], "
         "sample_timestamps_us: [1, 4294967295] }"},
        {"signed integers", debug_of<RawData>([](auto& m) { m.green1 = -2, m.red = 2147483647; }),
         "RawData { green1: -2, green2: 0, ir: 0, red: 2147483647 }"},
        {"zigzag member", debug_of<EegDcLoffElData>([](auto& m) { m.dc_adc_code = -2147483647 - 1; }),
         "EegDcLoffElData { valid: false, dc_adc_code: -2147483648 }"},
        {"64-bit", debug_of<RuntimeInfo>([](auto& m) { m.boot_time = ~0ull; }),
         "RuntimeInfo { boot_time: 18446744073709551615, uptime_ms: 0 }"},
        {"nested list", debug_of<AudioEvent>([](auto& m) {
             m.type = 2, m.codec.emplace().codec_types = {1, 2};
         }),
         "AudioEvent { r#type: CodecChange, eq_mode: 0, codec: Some(CodecEventData { codec_types: [1, 2] }), "
         "spatial_audio_enabled: false }"},
        {"repeated messages",
         from(debug_of<TolvoResp>([](auto& m) {
                  m.device_event_history = {DeviceEvent{1, 1}, DeviceEvent{2, 7}};
              }),
              "device_event_history"),
         "device_event_history: [DeviceEvent { timestamp: 1, r#type: PowerOn }, "
         "DeviceEvent { timestamp: 2, r#type: 7 }], eeg_diag_config: None }"},
        {"member written r#ref",
         from(debug_of<EegDiagChipConfig>([](auto& m) { m.ref.emplace().dc_role = 2; }), "r#ref"),
         "r#ref: Some(EegDiagElectrodeConfig { aclq_p_en: false, aclq_n_en: false, aclq_thresh_lsb: 0, "
         "dc_role: DcLoffRoleSink, dc_upper_thresh: 0, dc_lower_thresh: 0 }), rld: None, rbias: None, "
         "ecg1_aclq: None, ecg2_aclq: None, ecg3_aclq: None, ecg4_aclq: None, ecg_pn_to_vmid: "
         "EcgPnToVmidNormal }"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ProtoSchemaDebug, EnumNamesUseTheNamedValuesOnly) {
    EXPECT_EQ(enum_debug_name(ImuSampleRate::table, 75), "75");
    EXPECT_EQ(enum_debug_name(ImuSampleRate::table, 1), "Off");
    EXPECT_EQ(enum_debug_name(DoubleTapAction::table, 2), "2");
    EXPECT_EQ(enum_debug_name(LoffSampleRate::table, 1000), "LoffSr1000sps");
    EXPECT_EQ(enum_debug_name(ErrCode::table, ErrCode::ActiveHostDenied), "ActiveHostDenied");
}

TEST(ProtoSchemaDebug, OtaNameFunctionsFallBackToTheZeroValue) {
    struct Case {
        std::string_view actual;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {format_err_code(4), "Busy"},      {format_err_code(12), "ActiveHostDenied"},
        {format_err_code(13), "None"},     {format_err_code(0xFFFFFFFF), "None"},
        {format_ota_state(8), "Applying"}, {format_ota_state(9), "None"},
        {format_ota_result(1), "Passed"},  {format_ota_result(14), "ErrNotSupported"},
        {format_ota_result(15), "Err"},    {format_ota_result(0x80000000), "Err"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
