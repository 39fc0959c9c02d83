// Log records the framing half of the parser writes, text for text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "proto/frame_assembler.hpp"
#include "proto_parser_fixtures.hpp"

namespace tolvo_sdk::proto {
namespace {

using core::Level;
using testing::append;
using testing::Bytes;
using testing::frame_of;
using testing::RecordingConsumer;

constexpr std::string_view kTarget = "tolvo_sdk::proto::msg_parser";

struct Expected {
    Level level;
    std::string message;
};

struct RecordCase {
    std::string name;
    std::vector<Bytes> chunks;
    std::vector<Expected> records;
    std::size_t left_in_buffer;
};

// The 14-byte reply frame with an empty payload.
Bytes empty_reply() {
    return frame_of({});
}

std::vector<RecordCase> record_cases() {
    const auto reply = empty_reply();
    Bytes bad_crc = reply;
    bad_crc[12] = 0x00;
    bad_crc[13] = 0x00;
    const auto crc_text = fmt::format("{:04X}", reply[12] | (reply[13] << 8));

    Bytes long_header(kHeaderPrefix.begin(), kHeaderPrefix.end());
    append(long_header, {0xFF, 0x27, 1, 0, 0, 0x01});  // announces 10,239 payload bytes

    Bytes split = frame_of(Bytes(30, 0x11));  // 44 bytes
    return {
        {"empty chunk", {Bytes{}}, {{Level::Error, "Data should not be empty"}}, 0},
        {"garbage before a frame",
         {[] {
             Bytes b{0x01, 0xab, 0x03};
             append(b, empty_reply());
             return b;
         }()},
         {{Level::Warn, "Found header at index: 3, unexpected_data: [01, ab, 03]"}},
         0},
        {"no prefix keeps the last six bytes",
         {Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 'V', 'M', 'B', 'L', 0x02, 0x20}},
         {{Level::Warn,
           "Proto header is mismatch, drop the message, buffer: [00, 01, 02, 03, 04, 05, 06, 07, 08, 09]"},
          {Level::Warn, "header_prefix: [86, 77, 66, 76, 2, 32, 1]"}},
         6},
        {"twelve bytes or fewer wait silently", {Bytes(12, 0x42)}, {}, 12},
        {"bad CRC",
         {bad_crc},
         {{Level::Warn,
           "CRC16 verification failed, expected: 0000, calculated: " + crc_text +
               ", expected_length: 14, buffer: [56, 4d, 42, 4c, 02, 20, 01, 00, 00, 01, 00, 00, 00, 00]"},
          {Level::Warn, "CRC verification failed"}},
         6},
        {"length beyond the buffer",
         {long_header},
         {{Level::Warn,
           "Frame length 10253 exceeds BUFFER_MAX_SIZE = 10240, header: [56, 4d, 42, 4c, 02, 20, 01, ff, 27, "
           "01, 00, "
           "00]"}},
         6},
        {"chunks after the length is known",
         {Bytes(split.begin(), split.begin() + 13), Bytes(split.begin() + 13, split.begin() + 30),
          Bytes(split.begin() + 30, split.end())},
         {{Level::Debug, "recv chunk: +17B, buffer: 30/44 (expected: 44)"},
          {Level::Debug, "recv chunk: +14B, buffer: 44/44 (expected: 44)"}},
         0},
    };
}

TEST(FrameAssemblerRecords, EachSituationWritesItsRecords) {
    for (const auto& c : record_cases()) {
        auto& sink = testing::capture_logs();
        RecordingConsumer consumer;
        FrameAssembler assembler;
        for (const auto& chunk : c.chunks) assembler.receive(chunk, consumer);

        std::vector<std::string> got, want;
        for (const auto& r : sink.records()) {
            EXPECT_EQ(r.target, kTarget) << c.name;
            got.push_back(std::string(core::level_name(r.level)) + " " + r.message);
        }
        for (const auto& e : c.records)
            want.push_back(std::string(core::level_name(e.level)) + " " + e.message);
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(assembler.buffered_length(), c.left_in_buffer) << c.name;
    }
}

TEST(FrameAssemblerRecords, PrefixCutByTheChunkBoundaryCompletesTheFrame) {
    auto& sink = testing::capture_logs();
    RecordingConsumer consumer;
    FrameAssembler assembler;
    const auto reply = empty_reply();
    Bytes first(10, 0x33);
    append(first, Bytes(reply.begin(), reply.begin() + 5));
    assembler.receive(first, consumer);
    assembler.receive(Bytes(reply.begin() + 5, reply.end()), consumer);
    EXPECT_EQ(consumer.frames.size(), 1u);
    EXPECT_EQ(
        sink.messages(Level::Warn),
        (std::vector<std::string>{
            "Proto header is mismatch, drop the message, buffer: [33, 33, 33, 33, 33, 33, 33, 33, 33]",
            "header_prefix: [86, 77, 66, 76, 2, 32, 1]", "Found header at index: 1, unexpected_data: [33]"}));
}

}  // namespace
}  // namespace tolvo_sdk::proto
