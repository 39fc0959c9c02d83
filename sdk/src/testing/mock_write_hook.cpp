#include "testing/mock_write_hook.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "model/device.hpp"
#include "qv_ble_core/runtime.hpp"
#include "testing/mock_transport.hpp"

namespace tolvo_sdk::testing {
namespace {

// The records of the loop-back transport carry the target of its Python installer, where
// applications look for them.
constinit core::Logger log{"tolvo_sdk::python::testing"};

void inject_later(const std::shared_ptr<const DeliverReply>& deliver, const std::string& device_id,
                  proto::Frame reply) {
    qv_ble_core::runtime::start_timer(kMockReplyDelay, [deliver, device_id, reply = std::move(reply)] {
        (*deliver)(device_id, reply);
        log.debug("Mock transport: response injected");
    });
}

}  // namespace

model::WriteCallback make_mock_write_hook(DeliverReply deliver) {
    auto shared_deliver = std::make_shared<const DeliverReply>(std::move(deliver));
    return [shared_deliver](const std::string& device_id, std::span<const std::uint8_t> frame) {
        log.info("Mock transport: write callback triggered, device={}, data_len={}", device_id, frame.size());
        auto reply = generate_mock_response(frame);
        if (!reply) {
            log.warn("Mock transport: failed to generate response");
            return;
        }
        log.info("Mock transport: injecting response for device={}, response_len={}", device_id,
                 reply->size());
        try {
            inject_later(shared_deliver, device_id, std::move(*reply));
        } catch (const std::exception& error) {
            // No runtime could be had; the sender's wait times out like one for a lost reply.
            log.error("Mock transport: response not injected: {}", error.what());
        }
    };
}

void setup_mock_transport() {
    model::set_global_write_callback(make_mock_write_hook(&model::receive_chunk));
    log.info("✓ Mock transport installed");
}

}  // namespace tolvo_sdk::testing
