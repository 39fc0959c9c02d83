#pragma once
// Publishes every decoded message, request or reply, on the device's broadcast channel.

#include <cstddef>
#include <string>

#include "core/broadcast_channel.hpp"
#include "proto/message.hpp"

namespace tolvo_sdk::proto {

struct BroadcastItem {
    std::string device_id;
    TolvoMessage message;
};

using MessageChannel = core::BroadcastChannel<BroadcastItem>;

inline constexpr std::size_t kBroadcastCapacity = 16384;

// The log form: ("device id", TolvoResp(...)).
std::string debug_string(const BroadcastItem& item);

class BroadcastHandler : public MessageHandler {
public:
    explicit BroadcastHandler(MessageChannel channel);

    bool handle(std::string_view device_id, const TolvoMessage& message) override;

private:
    MessageChannel channel_;
};

}  // namespace tolvo_sdk::proto
