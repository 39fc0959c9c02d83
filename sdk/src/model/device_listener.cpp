#include "model/device_listener.hpp"

#include <variant>

#include "core/log.hpp"
#include "proto/msg_handler.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

}  // namespace

void run_message_listener(const std::string& device_id, const std::shared_ptr<DeviceState>& state,
                          proto::MessageChannel::Receiver& receiver, std::stop_token stop) {
    log.debug("Message listener started for device: {}", device_id);
    while (!stop.stop_requested()) {
        auto item = receiver.recv();
        if (!item) {
            if (item.error().kind == core::RecvErrorKind::Closed) break;
            // Fell behind: go on with the oldest message still held.
            log.warn("Message listener for device {} fell behind: {} messages skipped", device_id,
                     item.error().lost);
            continue;
        }
        if (stop.stop_requested()) break;
        proto::handle_device_message(item->device_id, *state, item->message);
    }
    log.debug("Message channel closed for device {} (device removed)", device_id);
    log.debug("Message stream ended for device: {}", device_id);
}

}  // namespace tolvo_sdk::model
