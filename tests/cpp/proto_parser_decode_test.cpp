// Envelope decoding by module bytes, and the log form of the parser's errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "proto/enums.hpp"
#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kMsgId5 = {0x08, 0x05};  // msg_id 5, valid as either envelope
const Bytes kTruncated = {0x08};     // a key without its value

struct DecodeCase {
    std::string name;
    std::uint8_t source;
    std::uint8_t destination;
    Bytes payload;
    std::string expected;  // debug form of the message, or of the error
};

std::string outcome(const core::Result<TolvoMessage, ProtoError>& result) {
    return result ? debug_string(result.value()) : debug_string(result.error());
}

TEST(DecodeMessage, ModuleBytesChooseTheEnvelope) {
    tolvo::TolvoReq req;
    req.msg_id = 5;
    tolvo::TolvoResp resp;
    resp.msg_id = 5;
    const auto as_req = debug_string(TolvoMessage(req));
    const auto as_resp = debug_string(TolvoMessage(resp));
    const std::vector<DecodeCase> cases = {
        {"app to mcu is a request", 0, 1, kMsgId5, as_req},
        {"any source to mcu is a request", 7, 1, kMsgId5, as_req},
        {"mcu to app is a reply", 1, 0, kMsgId5, as_resp},
        {"mcu to any destination is a reply", 1, 9, kMsgId5, as_resp},
        {"empty payload is an empty reply", 1, 0, {}, debug_string(TolvoMessage(tolvo::TolvoResp{}))},
        {"mcu to mcu", 1, 1, kMsgId5, "InvalidModule(Tolvo, 1, 1)"},
        {"neither side is the mcu", 0, 0, kMsgId5, "InvalidDestinationModule(Tolvo, 0)"},
        {"undecodable request", 0, 1, kTruncated,
         "DecodingError(" + tolvo::decode_req(kTruncated).error().debug_string() + ")"},
    };
    testing::capture_logs();
    for (const auto& c : cases)
        EXPECT_EQ(outcome(decode_message(c.source, c.destination, c.payload)), c.expected) << c.name;
    EXPECT_EQ(as_req.substr(0, 30), "TolvoReq(TolvoReq { msg_id: 5,");
    EXPECT_EQ(as_resp.substr(0, 32), "TolvoResp(TolvoResp { msg_id: 5,");
}

TEST(DecodeMessage, LogsTheDecodeErrorWithTheEnvelopeName) {
    auto& sink = testing::capture_logs();
    (void)decode_message(1, 0, kTruncated);
    (void)decode_message(0, 1, kTruncated);
    (void)decode_message(1, 1, kTruncated);  // refused before decoding: no record
    EXPECT_EQ(sink.messages(core::Level::Error, "tolvo_sdk::proto::enums"),
              (std::vector<std::string>{
                  "Decoding error for type proto::tolvo::TolvoResp: " +
                      tolvo::decode_resp(kTruncated).error().to_string(),
                  "Decoding error for type proto::tolvo::TolvoReq: " +
                      tolvo::decode_req(kTruncated).error().to_string(),
              }));
    EXPECT_EQ(sink.records().size(), 2u);
}

TEST(ProtoError, DebugFormNamesTheVariantAndItsFields) {
    DecodeError decode_error("buffer underflow");
    decode_error.push("EegData", "eeg_voltages");
    decode_error.push("TolvoResp", "sensor_data");
    const std::vector<std::pair<ProtoError, std::string>> cases = {
        {{ProtoError::UnknownProtoType{MsgType::Odrel}}, "UnknownProtoType(Odrel)"},
        {{ProtoError::UnsupportedHeaderVersion{MsgType::Tolvo, 3}}, "UnsupportedHeaderVersion(Tolvo, 3)"},
        {{ProtoError::UnsupportedPayloadVersion{MsgType::Tolvo, 255}},
         "UnsupportedPayloadVersion(Tolvo, 255)"},
        {{ProtoError::InvalidSourceModule{static_cast<MsgType>(7), 4}}, "InvalidSourceModule(Odrel, 4)"},
        {{ProtoError::InvalidDestinationModule{MsgType::Tolvo, 0}}, "InvalidDestinationModule(Tolvo, 0)"},
        {{ProtoError::InvalidModule{MsgType::Tolvo, 1, 1}}, "InvalidModule(Tolvo, 1, 1)"},
        {{ProtoError::DecodingError{decode_error}},
         "DecodingError(DecodeError { description: \"buffer underflow\", stack: [(\"EegData\", "
         "\"eeg_voltages\"), "
         "(\"TolvoResp\", \"sensor_data\")] })"},
        {{ProtoError::JsonError{"Error(\"key must be a string\", line: 1, column: 2)"}},
         "JsonError(Error(\"key must be a string\", line: 1, column: 2))"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(debug_string(error), text);
}

TEST(MsgType, NameIsTolvoOnlyForTwo) {
    EXPECT_EQ(msg_type_name(MsgType::Tolvo), "Tolvo");
    for (const int value : {0, 1, 3, 7, 15, 255})
        EXPECT_EQ(msg_type_name(static_cast<MsgType>(value)), "Odrel") << value;
}

}  // namespace
}  // namespace tolvo_sdk::proto
