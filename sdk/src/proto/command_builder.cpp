#include "proto/command_builder.hpp"

#include "core/log.hpp"
#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {
namespace {

constinit core::Logger log{"tolvo_sdk::proto::tolvo::msg_builder::commands"};

void log_request(const tolvo::TolvoReq& request) {
    // A firmware data segment is summed up instead: its JSON would carry the whole segment.
    if (request.ota_req && request.ota_req->ota_data) {
        const auto& segment = *request.ota_req->ota_data;
        log.debug("Dfu Request: msg_id={}, cmd={}, offset={}, len={}, finished={}", request.msg_id,
                  request.ota_req->cmd, segment.offset, segment.data.size(), segment.finished);
        return;
    }
    if (!log.enabled(core::Level::Info)) return;
    auto json = tolvo::request_json(request);
    log.info("app_to_mcu: {}", json ? json.value() : std::string());
}

}  // namespace

std::optional<BuiltCommand> build_command(tolvo::TolvoReq request) {
    log_request(request);
    auto frame = build_request_frame(request);
    if (!frame) return std::nullopt;
    return BuiltCommand{request.msg_id, std::move(*frame)};
}

}  // namespace tolvo_sdk::proto
