#pragma once
// Reading back frames from the mock builders and responders through the real stream
// parser, so that magic, length and CRC are checked as a headset's frames would be.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/msg_builder.hpp"
#include "proto/msg_parser.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::testing {

class CollectingHandler : public proto::MessageHandler {
public:
    bool handle(std::string_view, const proto::TolvoMessage& message) override {
        messages.push_back(message);
        return false;
    }
    std::vector<proto::TolvoMessage> messages;
};

// The one reply a headset-to-application frame carries; fails the test otherwise.
inline proto::tolvo::TolvoResp decode_reply_frame(std::span<const std::uint8_t> frame) {
    auto collected = std::make_shared<CollectingHandler>();
    proto::MsgParser parser("mock-frame-check", {collected});
    parser.receive(frame);
    EXPECT_EQ(parser.buffered_length(), 0u) << "bytes left over after the frame";
    EXPECT_GE(frame.size(), proto::kFrameOverhead);
    if (frame.size() >= proto::kFrameOverhead) {
        EXPECT_EQ(frame[proto::kSourceOffset], proto::kMcuModule);
        EXPECT_EQ(frame[proto::kDestinationOffset], proto::kAppModule);
    }
    if (collected->messages.size() != 1 ||
        !std::holds_alternative<proto::tolvo::TolvoResp>(collected->messages[0])) {
        ADD_FAILURE() << "the frame does not hold exactly one reply";
        return {};
    }
    return std::get<proto::tolvo::TolvoResp>(collected->messages[0]);
}

inline proto::Frame request_frame(proto::tolvo::TolvoReq request) {
    return proto::build_request_frame(request).value();
}

}  // namespace tolvo_sdk::testing
