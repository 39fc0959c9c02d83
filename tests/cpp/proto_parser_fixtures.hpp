#pragma once
// Frames and streams for the parser tests: frames built by the real builder, garbage that
// never holds a complete header prefix, and a consumer that records what it is handed.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "proto/frame_assembler.hpp"
#include "proto/msg_builder.hpp"

namespace tolvo_sdk::testing {

using Bytes = std::vector<std::uint8_t>;

// First payload byte that the recording consumer refuses, standing in for an undecodable payload.
inline constexpr std::uint8_t kRejectMarker = 0xEE;

inline Bytes frame_of(const Bytes& payload, std::uint8_t source = proto::kMcuModule,
                      std::uint8_t destination = proto::kAppModule) {
    return proto::build_frame(payload, source, destination).value();
}

inline Bytes with_bad_crc(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

// Payload bytes that include a full header prefix: a good frame must never be split on it.
inline Bytes payload_with_prefix_inside(std::size_t length, std::uint8_t seed) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(seed + i * 7);
    if (length > 10) std::copy(proto::kHeaderPrefix.begin(), proto::kHeaderPrefix.end(), payload.begin() + 3);
    if (!payload.empty() && payload[0] == kRejectMarker) payload[0] = 0;
    return payload;
}

// Bytes that hold pieces of the prefix ("V", "VMB") but never all seven.
inline Bytes garbage(std::size_t length, std::uint8_t seed) {
    static constexpr std::uint8_t kPieces[] = {'V', 'M', 'B', 0x13, 'V', 0x00, 0xFF, 'L', 0x02};
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = kPieces[(seed + i) % std::size(kPieces)];
    return out;
}

inline void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

struct DeliveredFrame {
    std::uint8_t source;
    std::uint8_t destination;
    Bytes payload;
    bool operator==(const DeliveredFrame&) const = default;
};

class RecordingConsumer : public proto::FrameConsumer {
public:
    bool consume(const proto::FrameView& frame) override {
        if (!frame.payload.empty() && frame.payload[0] == kRejectMarker) return false;
        frames.push_back(
            {frame.source, frame.destination, Bytes(frame.payload.begin(), frame.payload.end())});
        return true;
    }
    std::vector<Bytes> payloads() const {
        std::vector<Bytes> out;
        for (const auto& f : frames) out.push_back(f.payload);
        return out;
    }
    std::vector<DeliveredFrame> frames;
};

// Splits `stream` into chunks of the given sizes (the last one takes the rest).
inline std::vector<Bytes> chunked(const Bytes& stream, std::span<const std::size_t> sizes) {
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    for (const auto size : sizes) {
        if (at >= stream.size()) break;
        const auto n = std::min(size, stream.size() - at);
        chunks.emplace_back(stream.begin() + at, stream.begin() + at + n);
        at += n;
    }
    if (at < stream.size()) chunks.emplace_back(stream.begin() + at, stream.end());
    return chunks;
}

inline std::vector<Bytes> random_chunks(const Bytes& stream, std::mt19937& rng, std::size_t max_size) {
    std::vector<std::size_t> sizes;
    std::uniform_int_distribution<std::size_t> pick(1, max_size);
    for (std::size_t total = 0; total < stream.size(); total += sizes.back()) sizes.push_back(pick(rng));
    return chunked(stream, sizes);
}

}  // namespace tolvo_sdk::testing
