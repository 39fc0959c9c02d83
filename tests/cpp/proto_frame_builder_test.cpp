// Frame layout: golden frames, length field, module bytes and the over-long payload refusal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/crc16.hpp"
#include "log_capture.hpp"
#include "proto/frame.hpp"
#include "proto/msg_builder.hpp"
#include "proto/tolvo/codec.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Golden {
    std::string name;
    Bytes payload;
    Bytes frame;
};

TEST(FrameBuilder, GoldenRequestFrames) {
    const std::vector<Golden> goldens = {
        {"empty payload",
         {},
         {0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA5, 0x20}},
        {"get_device_info with msg_id 1",
         {0x08, 0x01, 0x18, 0x01},
         {0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x04, 0x00, 0x00, 0x01, 0x00, 0x08, 0x01, 0x18, 0x01,
          0x89, 0xA6}},
    };
    for (const auto& g : goldens) {
        const auto frame = build_app_to_mcu_frame(g.payload);
        ASSERT_TRUE(frame.has_value()) << g.name;
        EXPECT_EQ(*frame, g.frame) << g.name;
    }
}

struct LengthCase {
    std::size_t payload_length;
    std::uint8_t low;
    std::uint8_t high;
};

TEST(FrameBuilder, LengthFieldAndChecksumMatchThePayload) {
    for (const auto c : {LengthCase{300, 0x2C, 0x01}, LengthCase{255, 0xFF, 0x00},
                         LengthCase{256, 0x00, 0x01}, LengthCase{kMaxPayloadLength, 0xFF, 0xFF}}) {
        Bytes payload(c.payload_length);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
        const auto frame = build_frame(payload, kMcuModule, kAppModule).value();
        ASSERT_EQ(frame.size(), kFrameOverhead + c.payload_length);
        EXPECT_EQ(frame[kLengthOffset], c.low) << c.payload_length;
        EXPECT_EQ(frame[kLengthOffset + 1], c.high) << c.payload_length;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + kHeaderLength));
        const auto crc = core::crc16(std::span(frame).first(frame.size() - kCrcLength));
        EXPECT_EQ(read_u16_le(&frame[frame.size() - 2]), crc) << c.payload_length;
    }
}

TEST(FrameBuilder, ModuleBytesFollowTheDirection) {
    const auto request = build_app_to_mcu_frame(Bytes{1}).value();
    const auto reply = build_frame(Bytes{1}, kMcuModule, kAppModule).value();
    EXPECT_EQ(request[kSourceOffset], 0);
    EXPECT_EQ(request[kDestinationOffset], 1);
    EXPECT_EQ(reply[kSourceOffset], 1);
    EXPECT_EQ(reply[kDestinationOffset], 0);
    EXPECT_EQ(request[11], 0);
    EXPECT_EQ(reply[11], 0);
}

TEST(FrameBuilder, MessageFramesCarryTheEncodedMessage) {
    tolvo::TolvoReq get_info;
    get_info.msg_id = 1;
    get_info.get_device_info = true;
    EXPECT_EQ(build_request_frame(get_info).value(),
              (Bytes{0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x04, 0x00, 0x00, 0x01, 0x00, 0x08, 0x01, 0x18,
                     0x01, 0x89, 0xA6}));
    EXPECT_EQ(build_request_frame(tolvo::TolvoReq{}).value(),
              (Bytes{0x56, 0x4D, 0x42, 0x4C, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA5, 0x20}));

    tolvo::TolvoResp reply;
    reply.msg_id = 300;
    reply.device_info.emplace().serial_number = "SN123456789";
    const auto payload = tolvo::encode(reply);
    EXPECT_EQ(build_response_frame(reply).value(), build_frame(payload, kMcuModule, kAppModule).value());
}

TEST(FrameBuilder, RefusesAnOverLongMessage) {
    auto& sink = testing::capture_logs();
    tolvo::TolvoResp reply;
    reply.device_info.emplace().serial_number = std::string(kMaxPayloadLength, 'x');
    EXPECT_FALSE(build_response_frame(reply).has_value());
    EXPECT_EQ(sink.messages(core::Level::Error).size(), 1u);
}

TEST(FrameBuilder, RefusesAPayloadTheLengthFieldCannotDescribe) {
    auto& sink = testing::capture_logs();
    const Bytes payload(kMaxPayloadLength + 1, 0xAB);
    EXPECT_FALSE(build_frame(payload, kAppModule, kMcuModule).has_value());
    EXPECT_FALSE(build_app_to_mcu_frame(payload).has_value());
    EXPECT_EQ(
        sink.messages(core::Level::Error, "tolvo_sdk::proto::msg_builder"),
        (std::vector<std::string>(2,
                                  "Payload of 65536 bytes exceeds the frame limit of 65535 bytes; no frame "
                                  "built")));
}

// The template is announced once per process, so the check runs in a fresh process (and
// relies on no test building a frame during static initialisation).
TEST(FrameBuilderDeathTest, TemplateIsAnnouncedOnceWhateverTheNumberOfFirstCallers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& sink = testing::capture_logs();
            std::vector<std::thread> callers;
            for (int i = 0; i < 4; ++i) callers.emplace_back([] { (void)build_app_to_mcu_frame(Bytes{}); });
            for (auto& t : callers) t.join();
            const auto records = sink.messages(core::Level::Debug, "tolvo_sdk::proto::msg_builder");
            const bool once =
                records == std::vector<std::string>{
                               "BuilderType: Tolvo, Project ID: 0x20, Header version: 2, header_prefix: "
                               "[56, 4d, 42, 4c, 2, 20, 1]"};
            std::exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvo_sdk::proto
