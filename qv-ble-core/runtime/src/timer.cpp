#include <asio/steady_timer.hpp>
#include <atomic>
#include <memory>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"
#include "runtime_impl.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime::timer"};

enum class TimerPhase { Pending, Fired, Cancelled };

}  // namespace

namespace detail {

// The Asio timer belongs to its pending wait, so it never outlives its runtime; the
// handle only watches it.
struct TimerState {
    std::atomic<TimerPhase> phase{TimerPhase::Pending};
    std::weak_ptr<asio::steady_timer> timer;

    bool claim(TimerPhase next) {
        auto expected = TimerPhase::Pending;
        return phase.compare_exchange_strong(expected, next);
    }
};

}  // namespace detail

TimerHandle Runtime::start_timer(std::chrono::milliseconds delay, Job on_fire) {
    auto state = std::make_shared<detail::TimerState>();
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    state->timer = timer;
    timer->async_wait([state, timer, on_fire = std::move(on_fire)](const asio::error_code&) {
        if (!state->claim(TimerPhase::Fired)) return;
        if (auto error = call_capturing(on_fire)) log.error("Timer callback failed: {}", describe(error));
    });
    return TimerHandle(std::move(state));
}

bool TimerHandle::cancel() const {
    if (!state_ || !state_->claim(TimerPhase::Cancelled)) return false;
    // Frees the pending wait and its callback now rather than at the deadline.
    if (auto timer = state_->timer.lock()) timer->cancel();
    return true;
}

}  // namespace qv_ble_core::runtime
