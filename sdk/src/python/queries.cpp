#include "python/queries.hpp"

#include <array>
#include <type_traits>

#include "model/commands_host.hpp"
#include "model/commands_queries.hpp"
#include "model/commands_setup.hpp"
#include "model/commands_shared.hpp"
#include "python/py/coroutine.hpp"

namespace tolvo_sdk::python {
namespace {

namespace tolvo = proto::tolvo;

template <typename Pointer>
struct MemberPointer;
template <typename Owner, typename T>
struct MemberPointer<T Owner::*> {
    using Class = Owner;
};
template <auto Member>
using OwnerOf = typename MemberPointer<decltype(Member)>::Class;

template <typename T>
inline constexpr bool is_boxed = false;
template <typename T>
inline constexpr bool is_boxed<proto::Boxed<T>> = true;

// One key of a message's dict. `add` is false with a Python error set.
template <typename Message>
struct DictKey {
    const char* name;
    bool (*add)(PyObject* dict, const char* name, const Message& message);
};

bool set_item(PyObject* dict, const char* name, const py::Ref& value) {
    return value && PyDict_SetItemString(dict, name, value.get()) == 0;
}

// A nested message is a dict of its own, and its key is left out while it is absent.
template <auto Member>
bool add_member(PyObject* dict, const char* name, const OwnerOf<Member>& message) {
    const auto& value = message.*Member;
    if constexpr (is_boxed<std::decay_t<decltype(value)>>)
        return !value || set_item(dict, name, py::to_python(*value));
    else
        return set_item(dict, name, py::to_python(value));
}

template <auto Member>
constexpr DictKey<OwnerOf<Member>> key(const char* name) {
    return {name, &add_member<Member>};
}

// The dict of a message: its keys in table order; fields not in the table are not shown.
template <typename Message, const auto& Keys>
struct DictForm {
    static py::Ref make(const Message& message) {
        auto dict = py::Ref::steal(PyDict_New());
        if (!dict) return dict;
        for (const auto& entry : Keys)
            if (!entry.add(dict.get(), entry.name, message)) return py::Ref{};
        return dict;
    }
};

constexpr std::array kDeviceInfoKeys{key<&tolvo::DeviceInfo::serial_number>("serial_number")};
constexpr std::array kSoftwareVersionKeys{key<&tolvo::SoftwareVersionResp::version>("version")};
constexpr std::array kRuntimeInfoKeys{
    key<&tolvo::RuntimeInfo::boot_time>("boot_time"),
    key<&tolvo::RuntimeInfo::uptime_ms>("uptime_ms"),
};
constexpr std::array kBatteryEventKeys{key<&tolvo::BatteryEvent::battery>("battery")};
constexpr std::array kHeadsetStatusKeys{
    key<&tolvo::HeadsetStatusResp::battery>("battery"),
    key<&tolvo::HeadsetStatusResp::anc_mode>("anc_mode"),
    key<&tolvo::HeadsetStatusResp::anc_level>("anc_level"),
    key<&tolvo::HeadsetStatusResp::eq_mode>("eq_mode"),
    key<&tolvo::HeadsetStatusResp::game_mode>("game_mode"),
    key<&tolvo::HeadsetStatusResp::hires_audio>("hires_audio"),
    key<&tolvo::HeadsetStatusResp::prompt_language>("prompt_language"),
};
constexpr std::array kSensorConfigKeys{
    key<&tolvo::SensorConfig::eeg_config>("eeg_config"),
    key<&tolvo::SensorConfig::imu_config>("imu_config"),
    key<&tolvo::SensorConfig::ppg_config>("ppg_config"),
};
constexpr std::array kEegConfigKeys{
    key<&tolvo::EegConfig::eeg_subscription>("eeg_subscription"),
    key<&tolvo::EegConfig::filter>("filter"),
};
constexpr std::array kImuConfigKeys{
    key<&tolvo::ImuConfig::acc_subscription>("acc_subscription"),
    key<&tolvo::ImuConfig::gyro_subscription>("gyro_subscription"),
    key<&tolvo::ImuConfig::sample_rate>("sample_rate"),
};
constexpr std::array kPpgConfigKeys{
    key<&tolvo::PpgConfig::ppg_mode>("ppg_mode"),
    key<&tolvo::PpgConfig::ppg_rate>("ppg_rate"),
};
constexpr std::array kConnectedDeviceKeys{
    key<&tolvo::ConnectedDeviceResp::phone_connected>("phone_connected"),
    key<&tolvo::ConnectedDeviceResp::car_connected>("car_connected"),
    key<&tolvo::ConnectedDeviceResp::active_host>("active_host"),
    key<&tolvo::ConnectedDeviceResp::active_host_mode>("active_host_mode"),
};
constexpr std::array kDeviceEventKeys{
    key<&tolvo::DeviceEvent::timestamp>("timestamp"),
    key<&tolvo::DeviceEvent::type>("type"),
};

}  // namespace

namespace py {

template <>
struct PythonForm<tolvo::DeviceInfo> : DictForm<tolvo::DeviceInfo, kDeviceInfoKeys> {};
template <>
struct PythonForm<tolvo::SoftwareVersionResp> : DictForm<tolvo::SoftwareVersionResp, kSoftwareVersionKeys> {};
template <>
struct PythonForm<tolvo::RuntimeInfo> : DictForm<tolvo::RuntimeInfo, kRuntimeInfoKeys> {};
template <>
struct PythonForm<tolvo::BatteryEvent> : DictForm<tolvo::BatteryEvent, kBatteryEventKeys> {};
template <>
struct PythonForm<tolvo::HeadsetStatusResp> : DictForm<tolvo::HeadsetStatusResp, kHeadsetStatusKeys> {};
template <>
struct PythonForm<tolvo::EegConfig> : DictForm<tolvo::EegConfig, kEegConfigKeys> {};
template <>
struct PythonForm<tolvo::ImuConfig> : DictForm<tolvo::ImuConfig, kImuConfigKeys> {};
template <>
struct PythonForm<tolvo::PpgConfig> : DictForm<tolvo::PpgConfig, kPpgConfigKeys> {};
template <>
struct PythonForm<tolvo::SensorConfig> : DictForm<tolvo::SensorConfig, kSensorConfigKeys> {};
template <>
struct PythonForm<tolvo::ConnectedDeviceResp> : DictForm<tolvo::ConnectedDeviceResp, kConnectedDeviceKeys> {};
template <>
struct PythonForm<tolvo::DeviceEvent> : DictForm<tolvo::DeviceEvent, kDeviceEventKeys> {};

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

namespace {

constexpr std::array kQueryFunctions{
    py::coroutine<"setup_device(device_id)", &model::setup_device>("Full device setup workflow"),
    py::coroutine<"sync_time(device_id)", model::request_time_sync>("Synchronize time with device"),
    py::coroutine<"get_device_info(device_id)", &model::request_device_info>("Get device information"),
    py::coroutine<"get_runtime_info(device_id)", model::get_runtime_info>("Get runtime information"),
    py::coroutine<"get_sensor_config(device_id)", model::get_sensor_config>("Get sensor configuration"),
    py::coroutine<"get_software_version(device_id)", model::get_software_version>("Get software version"),
    py::coroutine<"get_product_id(device_id)", model::get_product_id>("Get product ID"),
    py::coroutine<"get_color_id(device_id)", model::get_color_id>("Get color ID"),
    py::coroutine<"get_headset_status(device_id)", model::get_headset_status>("Get Headset status"),
    py::coroutine<"get_connected_devices(device_id)", model::get_connected_devices>("Get connected devices"),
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

}  // namespace

std::span<const py::FunctionEntry> query_function_entries() {
    return kQueryFunctions;
}

}  // namespace tolvo_sdk::python
