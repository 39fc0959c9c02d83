#pragma once
// The per-device message listener: takes every message the device's parser publishes and
// hands it to the message handler, one at a time in arrival order.
//
// It owns no thread. When its channel has news it runs on a blocking thread of the runtime
// that was current where it started (else the BLE core's shared runtime), which must outlive
// it; it handles what is there and asks to be woken again, so an idle device costs no thread.

#include <atomic>
#include <memory>
#include <string>

#include "proto/broadcast_handler.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::model {

class DeviceState;

class MessageListener : public std::enable_shared_from_this<MessageListener> {
    struct Private {};

public:
    // Works on `state`, the state the listener was created with, so a message handled
    // during the device's removal never registers it again.
    static std::shared_ptr<MessageListener> start(std::string device_id, std::shared_ptr<DeviceState> state,
                                                  proto::MessageChannel::Receiver receiver);

    MessageListener(Private, qv_ble_core::runtime::Runtime& runtime, std::string device_id,
                    std::shared_ptr<DeviceState> state, proto::MessageChannel::Receiver receiver);

    // No message is taken after this; one being handled is handled to its end.
    void abort() { stopped_.store(true, std::memory_order_release); }
    // True once the listener has seen its channel close or its abort.
    bool is_finished() const { return finished_.load(std::memory_order_acquire); }

private:
    void wait_for_news();
    void run();
    void finish();

    qv_ble_core::runtime::Runtime& runtime_;
    const std::string device_id_;
    const std::shared_ptr<DeviceState> state_;
    // Only the one run in progress touches it: a new run is asked for only after the
    // previous one has stopped taking messages.
    proto::MessageChannel::Receiver receiver_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace tolvo_sdk::model
