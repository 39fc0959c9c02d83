#include "qv_ble_core/callbacks.hpp"

#include "qv_ble_core/device_ids.hpp"
#include "core/callback_slot.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::callbacks"};

struct CoreCallbackSlots {
    tolvo_sdk::core::CallbackSlot<AdapterState> adapter_state;
    tolvo_sdk::core::CallbackSlot<ScanResult> device_discovered;
    tolvo_sdk::core::CallbackSlot<const std::string&, PeripheralConnectionState> connection_state;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::uint8_t> battery_level;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::vector<std::uint8_t>> received_data;
};

CoreCallbackSlots& slots() {
    return tolvo_sdk::core::never_destroyed<CoreCallbackSlots>();
}

}  // namespace

void set_core_adapter_state_callback(AdapterStateCallback callback) {
    slots().adapter_state.set(std::move(callback));
}

void set_core_device_discovered_callback(DeviceDiscoveredCallback callback) {
    slots().device_discovered.set(std::move(callback));
}

void set_core_connection_state_callback(ConnectionStateCallback callback) {
    slots().connection_state.set(std::move(callback));
}

void set_core_battery_level_callback(BatteryLevelCallback callback) {
    slots().battery_level.set(std::move(callback));
}

void set_core_received_data_callback(ReceivedDataCallback callback) {
    slots().received_data.set(std::move(callback));
}

void clear_core_device_discovered_callback() {
    slots().device_discovered.clear();
}

bool has_core_device_discovered_callback() {
    return slots().device_discovered.load() != nullptr;
}

void run_adapter_state_callback(AdapterState state) {
    log.info("run_adapter_state_callback: {}", state_name(state));
    if (!slots().adapter_state.run(state)) log.error("Adapter state callback is not set");
}

void run_device_discovered_callback(ScanResult result) {
    slots().device_discovered.run(std::move(result));
}

void run_connection_state_callback(const Address& address, PeripheralConnectionState state) {
    const auto device_id = device_ids::format_mac_address(address);
    log.debug("run_connection_state_callback: {}, {}", device_id, state_name(state));
    slots().connection_state.run(device_id, state);
}

void run_battery_level_callback(const Address& address, std::uint8_t level) {
    slots().battery_level.run(device_ids::format_mac_address(address), level);
}

void run_received_data_callback(const std::string& device_id, std::vector<std::uint8_t> bytes) {
    slots().received_data.run(device_id, std::move(bytes));
}

}  // namespace qv_ble_core
