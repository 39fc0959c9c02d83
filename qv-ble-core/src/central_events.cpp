#include "central_events.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "core/log.hpp"
#include "qv_ble_core/scan.hpp"
#include "stream_task.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::adapter"};

using namespace ble_platform::event;
using Next = std::function<void()>;
using tolvo_sdk::core::Level;

AdapterState adapter_state_of(ble_platform::RadioState state) {
    switch (state) {
        case ble_platform::RadioState::PoweredOn:
            return AdapterState::PoweredOn;
        case ble_platform::RadioState::PoweredOff:
            return AdapterState::PoweredOff;
        case ble_platform::RadioState::Unknown:
            break;
    }
    return AdapterState::Unknown;
}

std::vector<std::string> service_texts(const std::vector<ble_platform::Uuid>& services) {
    std::vector<std::string> out;
    for (const auto& uuid : services) out.push_back(tolvo_sdk::core::uuid_to_string(uuid));
    return out;
}

// A device that once matched the scan's filter is reported for the rest of the scan.
bool passes_filter(const std::string& device_id, const std::vector<ble_platform::Uuid>& advertised) {
    const auto filter = scan::scan_filter();
    if (filter.empty()) return true;
    const bool matches = std::ranges::any_of(
        filter, [&](const auto& uuid) { return std::ranges::find(advertised, uuid) != advertised.end(); });
    if (matches) {
        scan::insert_seen_device(device_id);
        return true;
    }
    return scan::is_seen_device(device_id);
}

void report_device(const std::shared_ptr<Adapter>& adapter, const ble_platform::Address& address, Next next) {
    if (!has_core_device_discovered_callback() || !scan::is_scanning()) return next();
    adapter->peripheral(
        address, [next](ble_platform::Outcome<std::shared_ptr<ble_platform::Peripheral>> found) {
            if (!found) return next();
            auto peripheral = *found;
            peripheral->properties(
                [peripheral, next](ble_platform::Outcome<std::optional<ble_platform::Properties>> props) {
                    if (!props || !*props) return next();
                    const auto& p = **props;
                    const auto device_id = device_ids::format_mac_address(peripheral->address());
                    if (!passes_filter(device_id, p.services)) return next();
                    ScanResult result{device_id, p.local_name.value_or(std::string(kUnnamedDevice)),
                                      p.rssi.value_or(0), service_texts(p.services)};
                    log.debug("Device address: {}, name: {}, RSSI: {}, services: {}", result.id, result.name,
                              result.rssi, result.service_uuids);
                    run_device_discovered_callback(std::move(result));
                    next();
                });
        });
}

void handle_event(const std::shared_ptr<Adapter>& adapter, ble_platform::Event event, Next next) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DeviceDiscovered> || std::is_same_v<E, DeviceUpdated>) {
                log.log(Level::Trace, "DeviceDiscovered or DeviceUpdated: {}",
                        ble_platform::debug_string(e.address));
                return report_device(adapter, e.address, std::move(next));
            } else if constexpr (std::is_same_v<E, DeviceConnected>) {
                log.info("DeviceConnected: {}", ble_platform::debug_string(e.address));
            } else if constexpr (std::is_same_v<E, DeviceDisconnected>) {
                log.info("DeviceDisconnected: {}", ble_platform::debug_string(e.address));
                run_connection_state_callback(e.address, PeripheralConnectionState::Disconnected);
            } else if constexpr (std::is_same_v<E, ManufacturerData>) {
                log.debug("ManufacturerDataAdvertisement: {}, {}", ble_platform::debug_string(e.address),
                          ble_platform::debug_string(e.data));
            } else if constexpr (std::is_same_v<E, ServiceData>) {
                log.log(Level::Trace, "ServiceDataAdvertisement: {}, {} entries",
                        ble_platform::debug_string(e.address), e.data.size());
            } else if constexpr (std::is_same_v<E, Services>) {
                log.log(Level::Trace, "ServicesAdvertisement: {}, {}", ble_platform::debug_string(e.address),
                        service_texts(e.services));
            } else if constexpr (std::is_same_v<E, StateUpdate>) {
                const auto state = adapter_state_of(e.state);
                log.info("Central StateUpdate: {}", state_name(state));
                run_adapter_state_callback(state);
            }
            next();
        },
        event);
}

}  // namespace

void start_central_event_listener(std::shared_ptr<Adapter> adapter,
                                  std::shared_ptr<std::atomic<bool>> listening) {
    log.info("Starting central event listener...");
    log.info("Initializing central event listener...");
    auto events = adapter->events();
    if (!events) {
        log.warn("Failed to initialize event listener: {}", events.error().text);
        listening->store(false);
        return;
    }
    log.info("central.events listener started.");
    StreamTask<ble_platform::Event>::start(
        std::move(*events),
        [adapter](ble_platform::Event event, Next next) {
            handle_event(adapter, std::move(event), std::move(next));
        },
        [listening] {
            listening->store(false);
            log.info("central.events stopped.");
        },
        [](std::uint64_t lost) { log.warn("Central event listener fell behind: {} events skipped", lost); });
}

}  // namespace qv_ble_core
