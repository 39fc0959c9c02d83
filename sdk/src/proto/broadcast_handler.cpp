#include "proto/broadcast_handler.hpp"

#include "core/log.hpp"
#include "proto/wire/debug_text.hpp"

namespace tolvo_sdk::proto {
namespace {

constinit core::Logger log{"tolvo_sdk::proto::broadcast_handler"};

}  // namespace

std::string debug_string(const BroadcastItem& item) {
    std::string out = "(";
    wire::write_debug_str(out, item.device_id);
    out += ", ";
    out += debug_string(item.message);
    out += ')';
    return out;
}

BroadcastHandler::BroadcastHandler(MessageChannel channel) : channel_(std::move(channel)) {}

bool BroadcastHandler::handle(std::string_view device_id, const TolvoMessage& message) {
    auto sent = channel_.send(BroadcastItem{std::string(device_id), message});
    if (!sent && log.enabled(core::Level::Warn))
        log.warn("Failed to broadcast message: SendError({})", debug_string(sent.error().item));
    return false;
}

}  // namespace tolvo_sdk::proto
