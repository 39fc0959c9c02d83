#pragma once
// Continuations leave the runtime's worker threads before they run: they may call into
// Python, which must never happen where timers are driven.

#include <memory>
#include <utility>

#include "ble-platform/platform.hpp"
#include "qv_ble_core/runtime.hpp"

namespace ble_platform {

template <typename T>
Then<T> off_worker(Then<T> then) {
    return [then = std::move(then)](Outcome<T> outcome) mutable {
        if (!qv_ble_core::runtime::Runtime::on_worker_thread()) return then(std::move(outcome));
        auto shared = std::make_shared<Outcome<T>>(std::move(outcome));
        qv_ble_core::runtime::spawn_blocking(
            [then = std::move(then), shared]() mutable { then(std::move(*shared)); });
    };
}

}  // namespace ble_platform
