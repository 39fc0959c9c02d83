#pragma once
// Active host: a headset connected to a phone and a car at once, one of them active.

#include <cstdint>
#include <string>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

#define TOLVO_ROLE(X)         \
    X(Unspecified, 0, "")     \
    X(Phone, 1, "ROLE_PHONE") \
    X(Car, 2, "ROLE_CAR")
#define TOLVO_ACTIVE_HOST_ACTION(X)       \
    X(Unknown, 0, "")                     \
    X(RequestOwner, 1, "REQUEST_OWNER")   \
    X(StartTakeover, 2, "START_TAKEOVER") \
    X(StopTakeover, 3, "STOP_TAKEOVER")   \
    X(TakeoverHeartbeat, 4, "TAKEOVER_HEARTBEAT")
#define TOLVO_ACTIVE_HOST_FAILURE(X)              \
    X(ActiveHostFailureNone, 0, "")               \
    X(ActiveHostFailureUnknownRole, 1, "")        \
    X(ActiveHostFailureLowerPriority, 2, "")      \
    X(ActiveHostFailureTakeoverActive, 3, "")     \
    X(ActiveHostFailureTakeoverInactive, 4, "")   \
    X(ActiveHostFailureNotTakeoverOwner, 5, "")   \
    X(ActiveHostFailureTakeoverNotAllowed, 6, "") \
    X(ActiveHostFailureNotActiveHost, 7, "")
#define TOLVO_ACTIVE_HOST_EVENT_TYPE(X) \
    X(EventUnknown, 0, "")              \
    X(ActiveHostDeactivated, 1, "")     \
    X(ActiveHostActivated, 2, "")
#define TOLVO_SWITCH_CAUSE(X)      \
    X(CauseUnspecified, 0, "")     \
    X(CauseOwnerRequest, 1, "")    \
    X(CauseTakeoverStarted, 2, "") \
    X(CauseTakeoverStopped, 3, "") \
    X(CausePeerDisconnect, 4, "")
#define TOLVO_HOST_TYPE(X) \
    X(HostNone, 0, "")     \
    X(HostPhone, 1, "")    \
    X(HostCar, 2, "")
#define TOLVO_ACTIVE_HOST_MODE(X) \
    X(None, 0, "")                \
    X(RequestOwner, 1, "")        \
    X(Takeover, 2, "")

TOLVO_PROTO_DEFINE_ENUM(Role, TOLVO_ROLE)
TOLVO_PROTO_DEFINE_ENUM(ActiveHostAction, TOLVO_ACTIVE_HOST_ACTION)
TOLVO_PROTO_DEFINE_ENUM(ActiveHostFailure, TOLVO_ACTIVE_HOST_FAILURE)
TOLVO_PROTO_DEFINE_ENUM(ActiveHostEventType, TOLVO_ACTIVE_HOST_EVENT_TYPE)
TOLVO_PROTO_DEFINE_ENUM(SwitchCause, TOLVO_SWITCH_CAUSE)
TOLVO_PROTO_DEFINE_ENUM(HostType, TOLVO_HOST_TYPE)
TOLVO_PROTO_DEFINE_ENUM(ActiveHostMode, TOLVO_ACTIVE_HOST_MODE)

#undef TOLVO_ROLE
#undef TOLVO_ACTIVE_HOST_ACTION
#undef TOLVO_ACTIVE_HOST_FAILURE
#undef TOLVO_ACTIVE_HOST_EVENT_TYPE
#undef TOLVO_SWITCH_CAUSE
#undef TOLVO_HOST_TYPE
#undef TOLVO_ACTIVE_HOST_MODE

struct AnnounceIdentity {
    std::int32_t role = Role::Unspecified;
    std::string app_id;
    std::string app_version;

    bool operator==(const AnnounceIdentity&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = AnnounceIdentity;
        return wire::message("AnnounceIdentity", wire::enum_field<1, &S::role>("role", Role::table),
                             wire::field<2, &S::app_id>("app_id"),
                             wire::field<3, &S::app_version>("app_version"));
    }
};

struct ActiveHostControl {
    std::int32_t action = ActiveHostAction::Unknown;

    bool operator==(const ActiveHostControl&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("ActiveHostControl", wire::enum_field<1, &ActiveHostControl::action>(
                                                      "action", ActiveHostAction::table));
    }
};

struct ActiveHostEventAck {
    std::uint32_t event_id = 0;

    bool operator==(const ActiveHostEventAck&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("ActiveHostEventAck", wire::field<1, &ActiveHostEventAck::event_id>("event_id"));
    }
};

struct ActiveHostControlResp {
    std::int32_t failure_reason = ActiveHostFailure::ActiveHostFailureNone;

    bool operator==(const ActiveHostControlResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("ActiveHostControlResp",
                             wire::enum_field<1, &ActiveHostControlResp::failure_reason>(
                                 "failure_reason", ActiveHostFailure::table));
    }
};

struct ConnectedDeviceResp {
    bool phone_connected = false;
    bool car_connected = false;
    std::int32_t active_host = HostType::HostNone;
    std::int32_t active_host_mode = ActiveHostMode::None;

    bool operator==(const ConnectedDeviceResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = ConnectedDeviceResp;
        return wire::message(
            "ConnectedDeviceResp", wire::field<1, &S::phone_connected>("phone_connected"),
            wire::field<2, &S::car_connected>("car_connected"),
            wire::enum_field<3, &S::active_host>("active_host", HostType::table),
            wire::enum_field<4, &S::active_host_mode>("active_host_mode", ActiveHostMode::table));
    }
};

struct ActiveHostEvent {
    std::uint32_t event_id = 0;
    std::int32_t event_type = ActiveHostEventType::EventUnknown;
    std::int32_t switch_cause = SwitchCause::CauseUnspecified;
    Boxed<ConnectedDeviceResp> connected_device;

    bool operator==(const ActiveHostEvent&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = ActiveHostEvent;
        return wire::message("ActiveHostEvent", wire::field<1, &S::event_id>("event_id"),
                             wire::enum_field<2, &S::event_type>("event_type", ActiveHostEventType::table),
                             wire::enum_field<3, &S::switch_cause>("switch_cause", SwitchCause::table),
                             wire::field<4, &S::connected_device>("connected_device"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
