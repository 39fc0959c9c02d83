#pragma once
// The active-host commands. Five report the headset's verdict as a host-control reply, the
// acknowledgement only whether the headset answered. None of them reads the error code to
// decide its outcome: a refusal is part of the reply, and the module keeps no active-host
// state of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/commands.hpp"
#include "model/commands_queries.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

// Key and value pairs, in the order they were added. Always "err_code", "error" and
// "active_host_failure_reason"; "phone_connected", "car_connected", "active_host" and
// "active_host_mode" too when the reply carries the connection state.
struct HostControlReply {
    std::vector<std::pair<std::string_view, std::int32_t>> entries;
};

// Engaged for every reply.
std::optional<HostControlReply> host_control_reply(const TolvoResp& reply);

// ActiveHostControl with one action.
template <std::int32_t Action>
TolvoReq host_action_request() {
    TolvoReq request;
    request.active_host_control = proto::tolvo::ActiveHostControl{.action = Action};
    return request;
}

// The role is sent as given; a missing text is sent as the empty one, which leaves it out
// on the wire.
TolvoReq announce_identity_request(std::int32_t role, std::optional<std::string> app_id,
                                   std::optional<std::string> app_version);
TolvoReq active_host_event_ack_request(std::uint32_t event_id);

inline constexpr auto request_owner =
    reply_command<&host_action_request<proto::tolvo::ActiveHostAction::RequestOwner>, &host_control_reply>;
inline constexpr auto start_takeover =
    reply_command<&host_action_request<proto::tolvo::ActiveHostAction::StartTakeover>, &host_control_reply>;
inline constexpr auto stop_takeover =
    reply_command<&host_action_request<proto::tolvo::ActiveHostAction::StopTakeover>, &host_control_reply>;
inline constexpr auto takeover_heartbeat =
    reply_command<&host_action_request<proto::tolvo::ActiveHostAction::TakeoverHeartbeat>,
                  &host_control_reply>;
inline constexpr auto announce_identity = reply_command<&announce_identity_request, &host_control_reply>;
inline constexpr auto active_host_event_ack = flag_command<&active_host_event_ack_request>;

}  // namespace tolvo_sdk::model
