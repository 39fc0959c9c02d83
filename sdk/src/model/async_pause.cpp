#include "model/async_pause.hpp"

#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::model {

core::Callback<core::Unit> pause_for(std::chrono::milliseconds delay) {
    return core::Callback<core::Unit>([delay](core::Callback<core::Unit>::Done done) {
        qv_ble_core::runtime::start_timer(delay, [done = std::move(done)] { done(core::Unit{}); });
    });
}

}  // namespace tolvo_sdk::model
