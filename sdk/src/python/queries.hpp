#pragma once
// The device queries, time synchronisation, OTA abort, device set-up and active-host
// commands: coroutine functions whose replies become Python dicts, lists, ints and bytes.
// The published order places other functions between them, so they come in five runs.

#include <array>

#include "model/commands_host.hpp"
#include "model/commands_queries.hpp"
#include "model/commands_setup.hpp"
#include "model/commands_shared.hpp"
#include "python/py/coroutine.hpp"
#include "python/schema_dicts.hpp"
#include "wiring/headset_connection.hpp"

namespace tolvo_sdk::python {
namespace py {

template <>
struct PythonForm<model::HostControlReply> {
    static Ref make(const model::HostControlReply& reply) {
        auto dict = Ref::steal(PyDict_New());
        if (!dict) return dict;
        for (const auto& [name, value] : reply.entries) {
            auto key_text = to_python(name);
            auto number = to_python(value);
            if (!key_text || !number || PyDict_SetItem(dict.get(), key_text.get(), number.get()) < 0)
                return Ref{};
        }
        return dict;
    }
};

}  // namespace py

inline constexpr std::array kSetupQueries{
    py::coroutine<"setup_device(device_id)", &wiring::setup_device>("Full device setup workflow"),
};

inline constexpr std::array kTimeAndInfoQueries{
    py::coroutine<"sync_time(device_id)", model::request_time_sync>("Synchronize time with device"),
    py::coroutine<"get_device_info(device_id)", &model::request_device_info>("Get device information"),
};

inline constexpr std::array kStatusQueries{
    py::coroutine<"get_runtime_info(device_id)", model::get_runtime_info>("Get runtime information"),
    py::coroutine<"get_sensor_config(device_id)", model::get_sensor_config>("Get sensor configuration"),
    py::coroutine<"get_software_version(device_id)", model::get_software_version>("Get software version"),
    py::coroutine<"get_product_id(device_id)", model::get_product_id>("Get product ID"),
    py::coroutine<"get_color_id(device_id)", model::get_color_id>("Get color ID"),
    py::coroutine<"get_headset_status(device_id)", model::get_headset_status>("Get Headset status"),
};

inline constexpr std::array kConnectedDevicesQueries{
    py::coroutine<"get_connected_devices(device_id)", model::get_connected_devices>("Get connected devices"),
};

inline constexpr std::array kHostControlAndEventQueries{
    py::coroutine<"announce_identity(device_id, role, app_id=None, app_version=None)",
                  model::announce_identity>("Announce APP identity (PHONE or CAR) to headset"),
    py::coroutine<"request_owner(device_id)", model::request_owner>("Request runtime owner (base owner)"),
    py::coroutine<"abort_ota(device_id)", &model::abort_ota>("Abort any active OTA session on the device"),
    py::coroutine<"start_takeover(device_id)", model::start_takeover>(
        "Start takeover overlay session (PHONE user-action takeover)"),
    py::coroutine<"stop_takeover(device_id)", model::stop_takeover>("Stop takeover and return to base owner"),
    py::coroutine<"takeover_heartbeat(device_id)", model::takeover_heartbeat>(
        "Takeover heartbeat (keep takeover session alive)"),
    py::coroutine<"active_host_event_ack(device_id, event_id)", model::active_host_event_ack>(
        "ACK an active host event (e.g. ACTIVE_HOST_DEACTIVATED)"),
    py::coroutine<"get_battery_event(device_id)", model::get_battery_event>("Get battery event"),
    py::coroutine<"get_device_event_history(device_id)", model::get_device_event_history>(
        "Get device event history"),
};

}  // namespace tolvo_sdk::python
