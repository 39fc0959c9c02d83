// Framing half of the parser: frames found, checked and delivered from chunks of any size.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "proto/frame_assembler.hpp"
#include "proto_parser_fixtures.hpp"

namespace tolvo_sdk::proto {
namespace {

using testing::append;
using testing::Bytes;
using testing::chunked;
using testing::frame_of;
using testing::garbage;
using testing::payload_with_prefix_inside;
using testing::RecordingConsumer;
using testing::with_bad_crc;

constexpr auto kMax = FrameAssembler::kBufferMaxSize;

struct Feed {
    RecordingConsumer consumer;
    FrameAssembler assembler;
    std::size_t peak = 0;

    void feed(const std::vector<Bytes>& chunks) {
        for (const auto& chunk : chunks) {
            assembler.receive(chunk, consumer);
            peak = std::max(peak, assembler.buffered_length());
        }
    }
};

Bytes payload(std::size_t length, std::uint8_t seed) {
    return payload_with_prefix_inside(length, seed);
}

Bytes header_announcing(std::size_t payload_length) {
    Bytes header(kHeaderPrefix.begin(), kHeaderPrefix.end());
    append(header, {static_cast<std::uint8_t>(payload_length & 0xFF),
                    static_cast<std::uint8_t>(payload_length >> 8), kMcuModule, kAppModule, 0});
    return header;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) append(out, p);
    return out;
}

struct Scenario {
    std::string name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> delivered;
};

std::vector<Scenario> scenarios() {
    const auto a = payload(40, 1), b = payload(3, 2), c = payload(200, 3);
    const auto fa = frame_of(a), fb = frame_of(b), fc = frame_of(c);
    const auto rejected = frame_of({testing::kRejectMarker, 1, 2});
    const auto biggest = payload(kMax - kFrameOverhead, 4);
    std::vector<Bytes> many_payloads;
    Bytes many;
    for (std::uint8_t i = 0; i < 30; ++i) {
        many_payloads.push_back(payload(986, i));
        append(many, frame_of(many_payloads.back()));
    }
    auto long_tail = concat({fa, garbage(10000, 5)});
    auto truncated = Bytes(fc.begin(), fc.begin() + 100);  // the rest of this frame was lost
    auto after_truncation = concat({fa, fb, fa, fb, fa});

    return {
        {"two frames in one chunk", {concat({fa, fb})}, {a, b}},
        {"frame split inside its header",
         {Bytes(fa.begin(), fa.begin() + 12), Bytes(fa.begin() + 12, fa.end())},
         {a}},
        {"empty payload", {frame_of({})}, {{}}},
        {"garbage before a frame", {concat({garbage(9, 1), fa})}, {a}},
        {"prefix cut by the chunk boundary after garbage",
         {concat({garbage(10, 0), Bytes(fa.begin(), fa.begin() + 5)}), Bytes(fa.begin() + 5, fa.end())},
         {a}},
        {"fewer than twelve bytes left after garbage",
         {concat({garbage(5, 3), Bytes(fa.begin(), fa.begin() + 8)}), Bytes(fa.begin() + 8, fa.end())},
         {a}},
        {"bad CRC then a good frame", {concat({with_bad_crc(fa), fb})}, {b}},
        {"bad CRC then the start of the next frame",
         {concat({with_bad_crc(fa), Bytes(fb.begin(), fb.begin() + 3)}), Bytes(fb.begin() + 3, fb.end())},
         {b}},
        {"undecodable payload then a good frame", {concat({rejected, fc})}, {c}},
        {"length beyond the buffer then a good frame", {concat({header_announcing(kMax), fb})}, {b}},
        {"largest frame the buffer holds", {frame_of(biggest)}, {biggest}},
        {"largest frame in two chunks",
         [&] {
             const auto f = frame_of(biggest);
             return std::vector<Bytes>{Bytes(f.begin(), f.begin() + 5000), Bytes(f.begin() + 5000, f.end())};
         }(),
         {biggest}},
        {"chunk larger than the buffer", {many}, many_payloads},
        {"garbage left after a frame makes room for the next chunk", {long_tail, fc}, {a, c}},
        {"frame whose rest was lost does not swallow later frames",
         {truncated, after_truncation, after_truncation},
         {a, b, a, b, a, a, b, a, b, a}},
    };
}

TEST(FrameAssembler, DeliversEveryGoodFrameInScenarios) {
    testing::capture_logs();
    for (const auto& s : scenarios()) {
        Feed run;
        run.feed(s.chunks);
        EXPECT_EQ(run.consumer.payloads(), s.delivered) << s.name;
        EXPECT_LE(run.peak, kMax) << s.name;
    }
}

TEST(FrameAssembler, ReportsModulesAndPayloadOfEachFrame) {
    testing::capture_logs();
    Feed run;
    run.feed({concat({frame_of({1, 2}, kAppModule, kMcuModule), frame_of({3}, kMcuModule, kAppModule)})});
    EXPECT_EQ(run.consumer.frames, (std::vector<testing::DeliveredFrame>{{0, 1, {1, 2}}, {1, 0, {3}}}));
}

// A stream that mixes good frames with every kind of trouble between them.
struct MixedStream {
    Bytes bytes;
    std::vector<Bytes> good;
};

MixedStream mixed_stream() {
    MixedStream s;
    auto good = [&](Bytes p) {
        append(s.bytes, frame_of(p));
        s.good.push_back(std::move(p));
    };
    good(payload(30, 10));
    append(s.bytes, garbage(17, 2));
    good({});
    append(s.bytes, with_bad_crc(frame_of({9, 9, 9, 9})));
    good(payload(120, 11));
    append(s.bytes, frame_of({testing::kRejectMarker, 0x10}));
    good(payload(1, 12));
    append(s.bytes, garbage(3, 0));  // "VMB": a prefix start that goes nowhere
    good(payload(64, 13));
    append(s.bytes, header_announcing(60000));
    good(payload(13, 14));
    append(s.bytes, garbage(40, 6));
    good(payload(250, 15));
    return s;
}

TEST(FrameAssembler, MixedStreamSurvivesEverySplitPoint) {
    testing::capture_logs();
    const auto stream = mixed_stream();
    for (std::size_t split = 1; split < stream.bytes.size(); ++split) {
        const std::size_t sizes[] = {split};
        Feed run;
        run.feed(chunked(stream.bytes, sizes));
        ASSERT_EQ(run.consumer.payloads(), stream.good) << "split at " << split;
    }
}

TEST(FrameAssembler, MixedStreamSurvivesRandomChunkSizes) {
    testing::capture_logs();
    const auto stream = mixed_stream();
    std::mt19937 rng(20240607);
    for (const std::size_t max_chunk : {1, 3, 20, 64, 244, 700}) {
        for (int round = 0; round < 50; ++round) {
            Feed run;
            run.feed(testing::random_chunks(stream.bytes, rng, max_chunk));
            ASSERT_EQ(run.consumer.payloads(), stream.good)
                << "chunks up to " << max_chunk << ", round " << round;
        }
    }
}

TEST(FrameAssembler, RepeatedStreamThroughAFullBufferLosesNothing) {
    testing::capture_logs();
    const auto stream = mixed_stream();
    Bytes repeated;
    std::vector<Bytes> expected;
    for (int i = 0; i < 40; ++i) {
        append(repeated, stream.bytes);
        expected.insert(expected.end(), stream.good.begin(), stream.good.end());
    }
    std::mt19937 rng(7);
    for (const std::size_t max_chunk : {std::size_t{517}, std::size_t{4096}, 3 * kMax}) {
        Feed run;
        run.feed(testing::random_chunks(repeated, rng, max_chunk));
        EXPECT_EQ(run.consumer.payloads(), expected) << "chunks up to " << max_chunk;
        EXPECT_LE(run.peak, kMax);
    }
}

}  // namespace
}  // namespace tolvo_sdk::proto
