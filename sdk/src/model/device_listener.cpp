#include "model/device_listener.hpp"

#include "core/log.hpp"
#include "model/device_state.hpp"
#include "model/send_and_wait.hpp"
#include "model/message_handler.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

// A run hands on about this many messages before it makes way for other devices' runs.
constexpr std::size_t kMessagesPerRun = 256;
constexpr std::size_t kMessagesPerBatch = 64;

// One per thread and kept from run to run, so a run allocates nothing for its batch.
std::vector<proto::BroadcastItem>& batch_buffer() {
    thread_local std::vector<proto::BroadcastItem> batch = [] {
        std::vector<proto::BroadcastItem> empty;
        empty.reserve(kMessagesPerBatch);
        return empty;
    }();
    return batch;
}

}  // namespace

std::shared_ptr<MessageListener> MessageListener::start(std::string device_id,
                                                        std::shared_ptr<DeviceState> state,
                                                        proto::MessageChannel::Receiver receiver) {
    auto listener =
        std::make_shared<MessageListener>(Private{}, qv_ble_core::runtime::current_or_shared(),
                                          std::move(device_id), std::move(state), std::move(receiver));
    log.debug("Message listener started for device: {}", listener->device_id_);
    listener->wait_for_news();
    return listener;
}

MessageListener::MessageListener(Private, qv_ble_core::runtime::Runtime& runtime, std::string device_id,
                                 std::shared_ptr<DeviceState> state, proto::MessageChannel::Receiver receiver)
    : runtime_(runtime),
      device_id_(std::move(device_id)),
      state_(std::move(state)),
      receiver_(std::move(receiver)) {}

void MessageListener::wait_for_news() {
    // The wake-up holds the listener until it fires; the channel fires every wake-up when
    // it closes, so nothing outlives the device's removal. A thread that feeds a burst of
    // replies (a write function answering at once) wakes the listener once, at the burst's
    // end, rather than once for every reply.
    receiver_.when_ready([self = shared_from_this()] {
        std::function<void()> wake = [self] { self->runtime_.post_blocking([self] { self->run(); }); };
        if (!ReplyBatchScope::defer_wake_up(wake)) wake();
    });
}

void MessageListener::run() {
    // Taken a batch at a time: one acquisition of the channel's lock for many messages.
    auto& batch = batch_buffer();
    // Nothing of this run's messages stays with the thread.
    struct EmptyAtEnd {
        std::vector<proto::BroadcastItem>& batch;
        ~EmptyAtEnd() { batch.clear(); }
    } empty_at_end{batch};
    for (std::size_t handled = 0; handled < kMessagesPerRun;) {
        if (stopped_.load(std::memory_order_acquire)) return finish();
        batch.clear();
        if (const auto error = receiver_.take_waiting(kMessagesPerBatch, batch)) {
            switch (error->kind) {
                case core::RecvErrorKind::Timeout:
                    return wait_for_news();
                case core::RecvErrorKind::Closed:
                    return finish();
                case core::RecvErrorKind::Lagged:
                    // Fell behind: go on with the oldest message still held.
                    log.warn("Message listener for device {} fell behind: {} messages skipped", device_id_,
                             error->lost);
                    continue;
            }
        }
        for (auto& item : batch) {
            if (stopped_.load(std::memory_order_acquire)) return finish();
            // Callbacks that the last message lined up to be delivered on this thread once
            // the run ends would wait for the rest of the run: another thread delivers them.
            if (handled > 0) qv_ble_core::runtime::hand_on_next_blocking_job();
            {
                const qv_ble_core::runtime::NextJobWindow deliver_here_after_the_run;
                model::handle_device_message(*item.device_id, *state_, *item.message);
            }
            state_->note_message_handled();
            ++handled;
        }
    }
    // Makes way for other devices' runs; comes back at once when more is waiting.
    wait_for_news();
}

void MessageListener::finish() {
    if (finished_.exchange(true, std::memory_order_acq_rel)) return;
    // An abort comes only with the device's removal, which also closes the channel.
    log.debug("Message channel closed for device {} (device removed)", device_id_);
    log.debug("Message stream ended for device: {}", device_id_);
}

}  // namespace tolvo_sdk::model
