#pragma once
// Frame builders: header, payload and CRC-16 as the headset expects them. A payload longer
// than the 16-bit length field can describe is refused (Error record, no frame).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "proto/frame.hpp"
#include "proto/msg_type.hpp"

namespace tolvo_sdk::proto {

namespace tolvo {
struct TolvoReq;
struct TolvoResp;
}  // namespace tolvo

using Frame = std::vector<std::uint8_t>;

// The builder's header template, made once per process.
struct MsgBuilder {
    std::array<std::uint8_t, 7> header_prefix;
    MsgType builder_type;
    std::uint8_t header_version;
    std::uint8_t reserved;
};

const MsgBuilder& msg_builder();

std::optional<Frame> build_frame(std::span<const std::uint8_t> payload, std::uint8_t source,
                                 std::uint8_t destination);
std::optional<Frame> build_app_to_mcu_frame(std::span<const std::uint8_t> payload);
// A request from the application to the headset (source 0, destination 1).
std::optional<Frame> build_request_frame(const tolvo::TolvoReq& request);
// A reply as the headset frames it (source 1, destination 0).
std::optional<Frame> build_response_frame(const tolvo::TolvoResp& reply);

}  // namespace tolvo_sdk::proto
