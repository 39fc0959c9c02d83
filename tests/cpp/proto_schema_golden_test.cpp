// Golden encodings of the schema: each message encodes to exactly the expected bytes,
// its computed length agrees, and the bytes decode back to an equal message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proto/tolvo/codec.hpp"
#include "proto_schema_test_util.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

using testing::from_hex;
using testing::repeat_hex;
using testing::to_hex;

struct GoldenCase {
    std::string name;
    std::function<std::vector<std::uint8_t>()> encode_message;
    std::function<std::size_t()> length;
    std::function<bool(const std::vector<std::uint8_t>&)> decodes_back;
    std::string hex;
};

template <typename M>
GoldenCase golden(std::string name, M message, std::string hex) {
    return {std::move(name), [message] { return encode(message); },
            [message] { return encoded_len(message); },
            [message](const std::vector<std::uint8_t>& bytes) {
                // Compared through the log form, which shows every member and treats NaN as equal.
                auto decoded = decode<M>(bytes);
                return decoded.ok() && debug_string(*decoded) == debug_string(message) &&
                       encode(*decoded) == bytes;
            },
            std::move(hex)};
}

template <typename M, typename Fill>
M make(Fill fill) {
    M message;
    fill(message);
    return message;
}

std::string ascii_hex(std::string_view text) {
    return to_hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<GoldenCase> golden_cases() {
    std::vector<std::uint8_t> segment(20);
    for (std::size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<std::uint8_t>(0xA0 + i);
    EegData eeg_224;
    for (int i = 0; i < 224; ++i) eeg_224.eeg_voltages.push_back(1.0f);

    return {
        golden("default request is empty", TolvoReq{}, ""),
        golden("reply with msg_id 0 is empty", TolvoResp{}, ""),
        golden("msg_id and a query flag",
               make<TolvoReq>([](auto& m) { m.msg_id = 5, m.get_device_info = true; }), "08 05 18 01"),
        golden("msg_id 300", make<TolvoReq>([](auto& m) { m.msg_id = 300; }), "08 AC 02"),
        golden("sync timestamp takes a 6-byte varint",
               make<TolvoReq>([](auto& m) { m.sync_timestamp_ms = 1'767'775'445'000; }),
               "10 88 C0 82 BD B9 33"),
        golden("field 99 takes a two-byte key", make<TolvoReq>([](auto& m) { m.debug_enabled = true; }),
               "98 06 01"),
        golden("97 to 99 and 50 encode in number order", make<TolvoReq>([](auto& m) {
                   m.debug_enabled = m.get_eeg_diag_config = m.get_battery_event = true;
               }),
               "90 03 01 88 06 01 98 06 01"),
        golden("present but empty game mode", make<TolvoReq>([](auto& m) { m.game_mode.emplace(); }),
               "CA 01 00"),
        golden("game mode on", make<TolvoReq>([](auto& m) { m.game_mode.emplace().enabled = true; }),
               "CA 01 02 08 01"),
        golden("unnamed negative err_code is a 10-byte varint",
               make<TolvoResp>([](auto& m) { m.err_code = -1; }), "10 FF FF FF FF FF FF FF FF FF 01"),
        golden("reply with device info and sensor data", make<TolvoResp>([](auto& m) {
                   m.device_info.emplace().serial_number = "A";
                   m.sensor_data.emplace().imu_data.emplace().seq_num = 1;
               }),
               "1A 03 0A 01 41 32 04 12 02 08 01"),
        golden("224 voltages are one packed field", eeg_224, "32 80 07 " + repeat_hex("00 00 80 3F", 224)),
        golden("packed per-sample timestamps", make<EegData>([](auto& m) {
                   m.sample_timestamps_us = {1, 300, 0};
               }),
               "42 04 01 AC 02 00"),
        golden("repeated raw elements, an all-zero one still present", make<PpgReport>([](auto& m) {
                   m.raw = {RawData{1, 0, 0, 0}, RawData{}, RawData{0, 0, 0, 2}};
               }),
               "12 02 08 01 12 00 12 02 20 02"),
        golden("negative int32 is a 10-byte varint", make<RawData>([](auto& m) { m.green1 = -2; }),
               "08 FE FF FF FF FF FF FF FF FF 01"),
        golden("default electrode status is present in its set",
               make<EegElectrodeStatusSet>([](auto& m) { m.bias.emplace(); }), "2A 00"),
        golden("electrode status float and enum", make<EegElectrodeStatus>([](auto& m) {
                   m.lead_off = true, m.aclq_state = EegContactState::EegContactPoor, m.impedance = 1.0f;
               }),
               "08 01 10 02 1D 00 00 80 3F"),
        golden("NaN float is sent",
               make<ImuData>([](auto& m) { m.acc_scale = std::bit_cast<float>(0x7FC00000u); }),
               "35 00 00 C0 7F"),
        golden("sensor config with an EEG config", make<SensorConfig>([](auto& m) {
                   auto& eeg = m.eeg_config.emplace();
                   eeg.eeg_subscription = true, eeg.sample_rate = EegSampleRate::EegSampleRate256hz;
               }),
               "0A 05 08 01 10 80 02"),
        golden("default IMU config is present", make<SensorConfig>([](auto& m) { m.imu_config.emplace(); }),
               "12 00"),
        golden("unnamed PPG rate travels as its number", make<PpgConfig>([](auto& m) { m.ppg_rate = 9; }),
               "10 09"),
        golden("ANC setting", make<AncSetting>([](auto& m) { m.mode = 1, m.level = 11; }), "08 01 10 0B"),
        golden("ANC setting in a request", make<TolvoReq>([](auto& m) {
                   m.anc_setting = AncSetting{1, 11};
               }),
               "BA 01 04 08 01 10 0B"),
        golden("headset status with an empty key config",
               make<HeadsetStatusResp>([](auto& m) { m.battery = 80, m.key.emplace(); }), "08 50 52 00"),
        golden("unnamed double tap", make<KeyConfig>([](auto& m) { m.double_tap = 2; }), "10 02"),
        golden("device info reply", make<TolvoResp>([](auto& m) {
                   m.msg_id = 7, m.device_info.emplace().serial_number = "SN123456789";
               }),
               "08 07 1A 0D 0A 0B " + ascii_hex("SN123456789")),
        golden("event history is one field-98 entry per event", make<TolvoResp>([](auto& m) {
                   m.device_event_history = {DeviceEvent{1, DeviceEventType::PowerOn}, DeviceEvent{},
                                             DeviceEvent{3, 9}};
               }),
               "92 06 04 08 01 10 01 92 06 00 92 06 04 08 03 10 09"),
        golden("runtime info uptime", make<RuntimeInfo>([](auto& m) { m.uptime_ms = 3'600'000; }),
               "10 80 DD DB 01"),
        golden("announce identity",
               make<AnnounceIdentity>([](auto& m) { m.role = Role::Phone, m.app_id = "a"; }),
               "08 01 12 01 61"),
        golden("announce identity in a request", make<TolvoReq>([](auto& m) {
                   m.announce_identity = AnnounceIdentity{1, "a", ""};
               }),
               "F2 01 05 08 01 12 01 61"),
        golden("active host control in a request",
               make<TolvoReq>([](auto& m) { m.active_host_control.emplace().action = 4; }), "FA 01 02 08 04"),
        golden("OTA abort", make<TolvoReq>([](auto& m) { m.ota_req.emplace().cmd = OtaCmd::OtaAbort; }),
               "4A 02 08 03"),
        golden("OTA data segment at offset 0", make<OtaData>([&](auto& m) { m.data = segment; }),
               "12 14 " + to_hex(segment)),
        golden("OTA MD5 text", make<OtaReq>([](auto& m) { m.file_md5 = "ab"; }), "22 02 61 62"),
        golden("zigzag -1", make<EegDiagRldConfig>([](auto& m) { m.body_bias_dac = -1; }), "28 01"),
        golden("zigzag 1", make<EegDiagRldConfig>([](auto& m) { m.body_bias_dac = 1; }), "28 02"),
        golden("zigzag int32 minimum", make<EegDcLoffElData>([](auto& m) {
                   m.dc_adc_code = std::numeric_limits<std::int32_t>::min();
               }),
               "10 FF FF FF FF 0F"),
        golden("diag reset to default", make<EegDiagConfig>([](auto& m) { m.reset_to_default = true; }),
               "C0 02 01"),
        golden("empty dc lead-off element 5", make<EegDcLoffData>([](auto& m) { m.el5.emplace(); }), "2A 00"),
        golden("uint32 maximum", make<ProductIdResp>([](auto& m) { m.product_id = 0xFFFFFFFF; }),
               "08 FF FF FF FF 0F"),
        golden("uint64 maximum", make<RuntimeInfo>([](auto& m) { m.boot_time = ~0ull; }),
               "08 FF FF FF FF FF FF FF FF FF 01"),
        golden("bytes", make<ColorIdResp>([](auto& m) {
                   m.color_id = {0, 255};
               }),
               "0A 02 00 FF"),
    };
}

TEST(ProtoSchemaGolden, EncodesExactBytesAndDecodesBack) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.encode_message();
        EXPECT_EQ(to_hex(bytes), to_hex(from_hex(c.hex)));
        EXPECT_EQ(c.length(), bytes.size());
        EXPECT_TRUE(c.decodes_back(bytes));
    }
}

TEST(ProtoSchemaGolden, NegativeZeroFloatIsNotSentAndReadsBackAsZero) {
    ImuData imu;
    imu.gyro_scale = -0.0f;
    EXPECT_TRUE(encode(imu).empty());
    EXPECT_EQ(encoded_len(imu), 0u);
}

TEST(ProtoSchemaGolden, EncodeAppendKeepsWhatTheBufferHeld) {
    std::vector<std::uint8_t> out{0xEE};
    TolvoReq request;
    request.msg_id = 5;
    encode_append(request, out);
    EXPECT_EQ(to_hex(out), "EE 08 05");
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
