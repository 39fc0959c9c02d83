#include "model/commands_host.hpp"

namespace tolvo_sdk::model {

std::optional<HostControlReply> host_control_reply(const TolvoResp& reply) {
    HostControlReply result;
    auto& entries = result.entries;
    entries.emplace_back("err_code", reply.err_code);
    entries.emplace_back("error", reply.err_code);
    entries.emplace_back("active_host_failure_reason",
                         reply.active_host_control ? reply.active_host_control->failure_reason : 0);
    if (const auto& connected = reply.connected_device) {
        entries.emplace_back("phone_connected", connected->phone_connected ? 1 : 0);
        entries.emplace_back("car_connected", connected->car_connected ? 1 : 0);
        entries.emplace_back("active_host", connected->active_host);
        entries.emplace_back("active_host_mode", connected->active_host_mode);
    }
    return result;
}

TolvoReq announce_identity_request(std::int32_t role, std::optional<std::string> app_id,
                                   std::optional<std::string> app_version) {
    TolvoReq request;
    request.announce_identity =
        proto::tolvo::AnnounceIdentity{.role = role,
                                       .app_id = std::move(app_id).value_or(""),
                                       .app_version = std::move(app_version).value_or("")};
    return request;
}

TolvoReq active_host_event_ack_request(std::uint32_t event_id) {
    TolvoReq request;
    request.active_host_event_ack = proto::tolvo::ActiveHostEventAck{.event_id = event_id};
    return request;
}

}  // namespace tolvo_sdk::model
