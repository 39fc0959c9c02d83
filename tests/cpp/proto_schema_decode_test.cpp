// Decoding: the forms only a decoder meets (unpacked lists, repeats, unknown fields) and
// every kind of malformed input, with the error's display text naming message and field.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proto/tolvo/codec.hpp"
#include "proto_schema_test_util.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

using testing::from_hex;

struct AcceptCase {
    std::string name;
    std::string hex;
    std::function<void(const TolvoResp&)> check;
};

TEST(ProtoSchemaDecode, AcceptsWhatOnlyADecoderMeets) {
    const std::vector<AcceptCase> cases = {
        {"unpacked voltages equal the packed form", "32 0C 0A 0A 35 00 00 80 3F 35 00 00 00 40",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.sensor_data->eeg_data->eeg_voltages, (std::vector<float>{1, 2}));
         }},
        {"packed and unpacked occurrences append", "32 0D 0A 0B 32 04 00 00 80 3F 35 00 00 00 40",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.sensor_data->eeg_data->eeg_voltages, (std::vector<float>{1, 2}));
         }},
        {"unpacked timestamps", "32 06 0A 04 40 01 40 02",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.sensor_data->eeg_data->sample_timestamps_us, (std::vector<std::uint32_t>{1, 2}));
         }},
        {"field 200 is skipped", "C0 0C 05 08 07", [](const TolvoResp& m) { EXPECT_EQ(m.msg_id, 7u); }},
        {"unknown fields of every wire type are skipped",
         "C0 0C 96 01 C1 0C 01 02 03 04 05 06 07 08 C2 0C 02 AA BB C5 0C 01 02 03 04 "
         "C3 0C 08 01 CB 0C CC 0C C4 0C 08 07",
         [](const TolvoResp& m) { EXPECT_EQ(m.msg_id, 7u); }},
        {"unknown field inside a nested message", "1A 06 C0 0C 01 0A 01 41",
         [](const TolvoResp& m) { EXPECT_EQ(m.device_info->serial_number, "A"); }},
        {"last scalar wins", "08 01 08 02", [](const TolvoResp& m) { EXPECT_EQ(m.msg_id, 2u); }},
        {"last string wins", "1A 03 0A 01 41 1A 03 0A 01 42",
         [](const TolvoResp& m) { EXPECT_EQ(m.device_info->serial_number, "B"); }},
        {"occurrences of a nested message merge", "1A 03 0A 01 41 1A 02 10 02",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.device_info->serial_number, "A");
             EXPECT_EQ(m.device_info->eeg_electrode_topology, EegElectrodeTopology::V2);
         }},
        {"any non-zero varint is true", "2A 04 0A 02 08 02",
         [](const TolvoResp& m) { EXPECT_TRUE(m.sensor_config->eeg_config->eeg_subscription); }},
        {"uint32 keeps the low 32 bits of a wider varint", "08 81 80 80 80 10",
         [](const TolvoResp& m) { EXPECT_EQ(m.msg_id, 1u); }},
        {"unnamed enum numbers pass through", "10 0D", [](const TolvoResp& m) { EXPECT_EQ(m.err_code, 13); }},
        {"present but empty members", "1A 00 92 06 00",
         [](const TolvoResp& m) {
             ASSERT_TRUE(m.device_info);
             EXPECT_EQ(*m.device_info, DeviceInfo{});
             EXPECT_EQ(m.device_event_history, std::vector<DeviceEvent>(1));
         }},
        {"active host event without connected device", "8A 02 02 08 05",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.active_host_event->event_id, 5u);
             EXPECT_FALSE(m.active_host_event->connected_device);
         }},
        {"OTA reply without result reads as Err", "4A 05 08 02 10 80 20",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.ota_resp->state, OtaState::DownloadFinished);
             EXPECT_EQ(m.ota_resp->offset, 4096u);
             EXPECT_EQ(m.ota_resp->result, OtaResult::Err);
         }},
        {"headset status with an empty key config", "6A 04 08 50 52 00",
         [](const TolvoResp& m) {
             EXPECT_EQ(m.headset_status->battery, 80u);
             ASSERT_TRUE(m.headset_status->key);
             EXPECT_EQ(*m.headset_status->key, KeyConfigResp{});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_resp(from_hex(c.hex));
        ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
        c.check(*decoded);
    }
}

std::string nested_groups(int depth) {
    return testing::repeat_hex("A3 06", static_cast<std::size_t>(depth)) + " " +
           testing::repeat_hex("A4 06", static_cast<std::size_t>(depth));
}

TEST(ProtoSchemaDecode, GroupsNestUpToTheRecursionLimit) {
    auto decoded = decode_resp(from_hex(nested_groups(100) + " 08 09"));
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(decoded->msg_id, 9u);
}

struct ErrorCase {
    std::string name;
    std::string hex;
    std::string text;  // after "failed to decode Protobuf message: "
    bool request = false;
};

TEST(ProtoSchemaDecode, MalformedInputNamesMessageAndField) {
    const std::vector<ErrorCase> cases = {
        {"value missing", "08", "TolvoResp.msg_id: invalid varint"},
        {"request value missing", "98 06", "TolvoReq.debug_enabled: invalid varint", true},
        {"length beyond the buffer", "1A 05 0A", "TolvoResp.device_info: buffer underflow"},
        {"nested length beyond the buffer", "32 03 0A 02 08",
         "SensorData.eeg_data: TolvoResp.sensor_data: buffer underflow"},
        {"nested length beyond its parent", "32 03 0A 02 08 08 01",
         "SensorData.eeg_data: TolvoResp.sensor_data: delimited length exceeded"},
        {"varint running past its message", "22 02 08 80 01",
         "RuntimeInfo.boot_time: TolvoResp.runtime_info: delimited length exceeded"},
        {"float running past its message", "32 05 12 03 35 00 00 80 3F",
         "ImuData.acc_scale: SensorData.imu_data: TolvoResp.sensor_data: delimited length exceeded"},
        {"packed floats not a multiple of four", "32 07 0A 05 32 03 00 00 80",
         "EegData.eeg_voltages: SensorData.eeg_data: TolvoResp.sensor_data: buffer underflow"},
        {"eleven-byte varint", "08 FF FF FF FF FF FF FF FF FF FF 01", "TolvoResp.msg_id: invalid varint"},
        {"tenth varint byte above 1", "08 FF FF FF FF FF FF FF FF FF 02", "TolvoResp.msg_id: invalid varint"},
        {"key above 32 bits", "80 80 80 80 10 00", "invalid key value: 4294967296"},
        {"wire type 6", "0E 00", "invalid wire type value: 6"},
        {"wire type 7 in a nested message", "1A 01 0F", "TolvoResp.device_info: invalid wire type value: 7"},
        {"field number 0", "00 00", "invalid tag value: 0"},
        {"wrong wire type for a known field", "0D 00 00 00 00",
         "TolvoResp.msg_id: invalid wire type: ThirtyTwoBit (expected Varint)"},
        {"wrong wire type in a nested message", "1A 02 08 01",
         "DeviceInfo.serial_number: TolvoResp.device_info: invalid wire type: Varint (expected "
         "LengthDelimited)"},
        {"group where a message belongs", "1B 1C",
         "TolvoResp.device_info: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"packed list with a fixed64", "32 04 0A 02 41 00",
         "EegData.sample_timestamps_us: SensorData.eeg_data: TolvoResp.sensor_data: "
         "invalid wire type: SixtyFourBit (expected LengthDelimited)"},
        {"string that is not UTF-8", "1A 03 0A 01 FF",
         "DeviceInfo.serial_number: TolvoResp.device_info: invalid string value: data is not UTF-8 encoded"},
        {"overlong UTF-8", "1A 04 0A 02 C0 80",
         "DeviceInfo.serial_number: TolvoResp.device_info: invalid string value: data is not UTF-8 encoded"},
        {"UTF-8 surrogate", "1A 05 0A 03 ED A0 80",
         "DeviceInfo.serial_number: TolvoResp.device_info: invalid string value: data is not UTF-8 encoded"},
        {"request string that is not UTF-8", "F2 01 04 12 02 C3 28",
         "AnnounceIdentity.app_id: TolvoReq.announce_identity: invalid string value: data is not UTF-8 "
         "encoded",
         true},
        {"groups nested past the limit", nested_groups(101), "recursion limit reached"},
        {"end group without a start", "A4 06", "unexpected end group tag"},
        {"end group of another field", "A3 06 AC 06", "unexpected end group tag"},
        {"group never closed", "A3 06 08 01", "buffer underflow"},
        {"unknown field beyond the buffer", "C2 0C 05 00", "buffer underflow"},
        {"unknown fixed64 cut short", "C1 0C 00 00", "buffer underflow"},
        {"bad element in the event history", "92 06 02 10 FF",
         "DeviceEvent.type: TolvoResp.device_event_history: invalid varint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = from_hex(c.hex);
        const auto text =
            c.request
                ? (decode_req(bytes).ok() ? std::string("decoded") : decode_req(bytes).error().to_string())
                : (decode_resp(bytes).ok() ? std::string("decoded") : decode_resp(bytes).error().to_string());
        EXPECT_EQ(text, "failed to decode Protobuf message: " + c.text);
    }
}

TEST(ProtoSchemaDecode, ErrorLogFormListsTheStackInRecordedOrder) {
    auto decoded = decode_resp(from_hex("32 03 0A 02 08"));
    ASSERT_FALSE(decoded.ok());
    const auto& error = decoded.error();
    EXPECT_EQ(error.description(), "buffer underflow");
    EXPECT_EQ(error.debug_string(),
              "DecodeError { description: \"buffer underflow\", stack: [(\"SensorData\", \"eeg_data\"), "
              "(\"TolvoResp\", \"sensor_data\")] }");
    EXPECT_EQ(fmt::format("{:?}", error), error.debug_string());
    EXPECT_EQ(fmt::format("{}", error), error.to_string());
    EXPECT_EQ(DecodeError("invalid tag value: 0").debug_string(),
              "DecodeError { description: \"invalid tag value: 0\", stack: [] }");
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
