#include "model/callback_slots.hpp"

#include <type_traits>

#include "core/never_destroyed.hpp"

namespace tolvo_sdk::model {

// The callable types that the slots' users name must be the ones the slots store.
static_assert(std::is_same_v<decltype(CallbackSlots::eeg)::Callable, EegCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::imu)::Callable, ImuCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::ppg)::Callable, PpgCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::host_event)::Callable, EventCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::audio_event)::Callable, EventCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::device_event)::Callable, DeviceEventCallback>);
static_assert(std::is_same_v<decltype(CallbackSlots::global_write)::Callable, WriteCallback>);

CallbackSlots& callback_slots() {
    return tolvo_sdk::core::never_destroyed<CallbackSlots>();
}

void set_global_write_callback(WriteCallback callback) {
    callback_slots().global_write.set(std::move(callback));
}

std::shared_ptr<const WriteCallback> global_write_callback() {
    return callback_slots().global_write.load();
}

}  // namespace tolvo_sdk::model
