#pragma once
// Device information, status and events, and the result code of every reply.

#include <cstdint>
#include <string>
#include <vector>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

#define TOLVO_ERR_CODE(X)    \
    X(None, 0, "")           \
    X(Unknown, 1, "")        \
    X(InvalidCommand, 2, "") \
    X(ParamError, 3, "")     \
    X(Busy, 4, "")           \
    X(Timeout, 5, "")        \
    X(NotSupported, 6, "")   \
    X(NotReady, 7, "")       \
    X(HardwareError, 8, "")  \
    X(LowBattery, 9, "")     \
    X(NotAuthorized, 10, "") \
    X(RoleConflict, 11, "")  \
    X(ActiveHostDenied, 12, "")
#define TOLVO_DEVICE_EVENT_TYPE(X) \
    X(EventNone, 0, "")            \
    X(PowerOn, 1, "")              \
    X(PairingCompleted, 2, "")     \
    X(PowerOff, 3, "")             \
    X(LowPowerOff, 4, "")          \
    X(TimeoutOff, 5, "")
#define TOLVO_AUDIO_EVENT_TYPE(X) \
    X(EventNone, 0, "")           \
    X(EqModeChange, 1, "")        \
    X(CodecChange, 2, "")         \
    X(SpatialAudioChange, 3, "")
#define TOLVO_EEG_ELECTRODE_TOPOLOGY(X) \
    X(Unspecified, 0, "")               \
    X(V2, 2, "")                        \
    X(V3, 3, "")

TOLVO_PROTO_DEFINE_ENUM(ErrCode, TOLVO_ERR_CODE)
TOLVO_PROTO_DEFINE_ENUM(DeviceEventType, TOLVO_DEVICE_EVENT_TYPE)
TOLVO_PROTO_DEFINE_ENUM(AudioEventType, TOLVO_AUDIO_EVENT_TYPE)
TOLVO_PROTO_DEFINE_ENUM(EegElectrodeTopology, TOLVO_EEG_ELECTRODE_TOPOLOGY)

#undef TOLVO_ERR_CODE
#undef TOLVO_DEVICE_EVENT_TYPE
#undef TOLVO_AUDIO_EVENT_TYPE
#undef TOLVO_EEG_ELECTRODE_TOPOLOGY

struct DeviceInfo {
    std::string serial_number;
    std::int32_t eeg_electrode_topology = EegElectrodeTopology::Unspecified;

    bool operator==(const DeviceInfo&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = DeviceInfo;
        return wire::message("DeviceInfo", wire::field<1, &S::serial_number>("serial_number"),
                             wire::enum_field<2, &S::eeg_electrode_topology>("eeg_electrode_topology",
                                                                             EegElectrodeTopology::table));
    }
};

struct RuntimeInfo {
    std::uint64_t boot_time = 0;
    std::uint64_t uptime_ms = 0;

    bool operator==(const RuntimeInfo&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = RuntimeInfo;
        return wire::message("RuntimeInfo", wire::field<1, &S::boot_time>("boot_time"),
                             wire::field<2, &S::uptime_ms>("uptime_ms"));
    }
};

struct SoftwareVersionResp {
    std::vector<std::uint8_t> version;

    bool operator==(const SoftwareVersionResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("SoftwareVersionResp", wire::field<1, &SoftwareVersionResp::version>("version"));
    }
};

struct ProductIdResp {
    std::uint32_t product_id = 0;

    bool operator==(const ProductIdResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("ProductIdResp", wire::field<1, &ProductIdResp::product_id>("product_id"));
    }
};

struct ColorIdResp {
    std::vector<std::uint8_t> color_id;

    bool operator==(const ColorIdResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("ColorIdResp", wire::field<1, &ColorIdResp::color_id>("color_id"));
    }
};

struct BatteryEvent {
    std::uint32_t battery = 0;

    bool operator==(const BatteryEvent&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("BatteryEvent", wire::field<1, &BatteryEvent::battery>("battery"));
    }
};

struct DeviceEvent {
    std::uint32_t timestamp = 0;
    std::int32_t type = DeviceEventType::EventNone;

    bool operator==(const DeviceEvent&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = DeviceEvent;
        return wire::message(
            "DeviceEvent", wire::field<1, &S::timestamp>("timestamp"),
            wire::enum_field<2, &S::type>("type", DeviceEventType::table).debug_as("r#type"));
    }
};

struct CodecEventData {
    std::vector<std::uint32_t> codec_types;

    bool operator==(const CodecEventData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("CodecEventData", wire::field<1, &CodecEventData::codec_types>("codec_types"));
    }
};

struct AudioEvent {
    std::int32_t type = AudioEventType::EventNone;
    std::uint32_t eq_mode = 0;
    Boxed<CodecEventData> codec;
    bool spatial_audio_enabled = false;

    bool operator==(const AudioEvent&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = AudioEvent;
        return wire::message("AudioEvent",
                             wire::enum_field<1, &S::type>("type", AudioEventType::table).debug_as("r#type"),
                             wire::field<2, &S::eq_mode>("eq_mode"), wire::field<3, &S::codec>("codec"),
                             wire::field<4, &S::spatial_audio_enabled>("spatial_audio_enabled"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
