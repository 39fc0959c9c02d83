#pragma once
// A task that takes a stream's items one at a time, each handled completely (its
// asynchronous steps included) before the next, without a thread of its own: it runs on a
// blocking thread of its runtime only while it has items to handle.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/broadcast_channel.hpp"
#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core {

template <typename T>
class StreamTask : public std::enable_shared_from_this<StreamTask<T>> {
public:
    using Receiver = typename tolvo_sdk::core::BroadcastChannel<T>::Receiver;
    // Handles one item and calls `next` once when it is done with it.
    using Handler = std::function<void(T item, std::function<void()> next)>;
    // The task fell so far behind that the stream dropped `lost` items it had yet to take.
    using Lagged = std::function<void(std::uint64_t lost)>;

    static void start(Receiver receiver, Handler handle, std::function<void()> ended, Lagged lagged = {}) {
        auto task = std::shared_ptr<StreamTask>(new StreamTask(runtime::current_or_shared(),
                                                               std::move(receiver), std::move(handle),
                                                               std::move(ended), std::move(lagged)));
        task->wait();
    }

private:
    StreamTask(runtime::Runtime& runtime, Receiver receiver, Handler handle, std::function<void()> ended,
               Lagged lagged)
        : runtime_(runtime),
          receiver_(std::move(receiver)),
          handle_(std::move(handle)),
          ended_(std::move(ended)),
          lagged_(std::move(lagged)) {}

    void wait() {
        receiver_.when_ready(
            [self = this->shared_from_this()] { self->runtime_.spawn_blocking([self] { self->take(); }); });
    }

    void take() {
        for (;;) {
            auto item = receiver_.try_recv();
            if (!item) {
                switch (item.error().kind) {
                    case tolvo_sdk::core::RecvErrorKind::Lagged:
                        if (lagged_) lagged_(item.error().lost);
                        continue;
                    case tolvo_sdk::core::RecvErrorKind::Timeout:
                        return wait();
                    case tolvo_sdk::core::RecvErrorKind::Closed:
                        if (ended_) ended_();
                        return;
                }
            }
            // 0: being handled; 1: finished before handle_ returned; 2: handle_ returned first.
            auto phase = std::make_shared<std::atomic<int>>(0);
            handle_(std::move(*item), [self = this->shared_from_this(), phase] {
                if (phase->exchange(1) == 2) self->take();
            });
            if (phase->exchange(2) == 0) return;
        }
    }

    runtime::Runtime& runtime_;
    Receiver receiver_;
    Handler handle_;
    std::function<void()> ended_;
    Lagged lagged_;
};

}  // namespace qv_ble_core
