#include "proto/msg_builder.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/crc16.hpp"
#include "core/log.hpp"
#include "proto/frame_writer.hpp"
#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {
namespace {

constinit core::Logger log{"tolvo_sdk::proto::msg_builder"};

constexpr MsgBuilder kTemplate{
    .header_prefix = kHeaderPrefix,
    .builder_type = MsgType::Tolvo,
    .header_version = kHeaderVersion,
    .reserved = kReservedByte,
};

}  // namespace

const MsgBuilder& msg_builder() {
    // The template is constant; only its announcement happens once, outside any lock.
    static std::atomic<bool> announced{false};
    if (!announced.load(std::memory_order_acquire) && !announced.exchange(true))
        log.debug("BuilderType: {}, Project ID: 0x{:x}, Header version: {}, header_prefix: [{:x}]",
                  msg_type_name(kTemplate.builder_type), kProjectId, kTemplate.header_version,
                  fmt::join(kTemplate.header_prefix, ", "));
    return kTemplate;
}

namespace {

bool payload_fits(std::size_t payload_length) {
    if (payload_length <= kMaxPayloadLength) return true;
    log.error("Payload of {} bytes exceeds the frame limit of {} bytes; no frame built", payload_length,
              kMaxPayloadLength);
    return false;
}

}  // namespace

std::optional<Frame> start_frame(std::size_t payload_length, std::uint8_t source, std::uint8_t destination) {
    const auto& header = msg_builder();
    if (!payload_fits(payload_length)) return std::nullopt;
    Frame frame;
    frame.reserve(kFrameOverhead + payload_length);
    frame.insert(frame.end(), header.header_prefix.begin(), header.header_prefix.end());
    frame.insert(frame.end(), {0, 0, source, destination, header.reserved});
    return frame;
}

std::optional<Frame> finish_frame(Frame frame) {
    const auto payload_length = frame.size() - kHeaderLength;
    if (!payload_fits(payload_length)) return std::nullopt;
    frame[kLengthOffset] = static_cast<std::uint8_t>(payload_length & 0xFF);
    frame[kLengthOffset + 1] = static_cast<std::uint8_t>(payload_length >> 8);
    const auto crc = core::crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::optional<Frame> build_frame(std::span<const std::uint8_t> payload, std::uint8_t source,
                                 std::uint8_t destination) {
    return frame_payload(payload.size(), source, destination,
                         [&](Frame& frame) { frame.insert(frame.end(), payload.begin(), payload.end()); });
}

std::optional<Frame> build_app_to_mcu_frame(std::span<const std::uint8_t> payload) {
    return build_frame(payload, kAppModule, kMcuModule);
}

namespace {

template <typename M>
std::optional<Frame> frame_message(const M& message, std::uint8_t source, std::uint8_t destination) {
    return frame_payload(tolvo::encoded_len(message), source, destination,
                         [&](Frame& frame) { tolvo::encode_append(message, frame); });
}

}  // namespace

std::optional<Frame> build_request_frame(const tolvo::TolvoReq& request) {
    return frame_message(request, kAppModule, kMcuModule);
}

std::optional<Frame> build_response_frame(const tolvo::TolvoResp& reply) {
    return frame_message(reply, kMcuModule, kAppModule);
}

}  // namespace tolvo_sdk::proto
