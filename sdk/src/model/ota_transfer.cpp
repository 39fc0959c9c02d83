#include "model/ota_transfer.hpp"

#include <string_view>

#include "core/log.hpp"
#include "model/device.hpp"
#include "model/message_id.hpp"
#include "model/write_path.hpp"
#include "proto/msg_builder.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

using qv_ble_core::runtime::pause_for;

using Clock = std::chrono::steady_clock;

// Short enough not to slow a segment noticeably, long enough not to spin.
constexpr std::chrono::milliseconds kWriteCheckInterval{1};
constexpr std::chrono::milliseconds kSettleCheckInterval{2};

core::Status<std::string> send_ota_request(std::string_view device_id, proto::tolvo::OtaReq ota) {
    proto::tolvo::TolvoReq request;
    request.msg_id = next_message_id();
    request.ota_req = std::move(ota);
    auto frame = proto::build_request_frame(request);
    if (!frame) return core::Err{std::string("the request could not be framed")};
    return send_to_device(device_id, *frame);
}

struct FinishingCommand {
    std::int32_t cmd;
    std::string_view announcement;
};

core::Status<std::string> send_finishing_command(std::string_view device_id,
                                                 const FinishingCommand& command) {
    proto::tolvo::OtaReq ota;
    ota.cmd = command.cmd;
    log.info("{}", command.announcement);
    return send_ota_request(device_id, std::move(ota));
}

}  // namespace

asio::awaitable<std::optional<proto::tolvo::OtaResp>> wait_for_ota_response(std::string device_id,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::stop_token stop) {
    get_or_create_device_state(device_id);
    const auto start = Clock::now();
    for (;;) {
        if (auto reply = take_ota_response(device_id)) co_return reply;
        if (Clock::now() - start >= timeout || stop.stop_requested()) co_return std::nullopt;
        co_await pause_for(kOtaPollInterval);
    }
}

asio::awaitable<void> clear_ota_response_when_settled(std::string device_id,
                                                      std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (const auto state = find_device_state(device_id)) {
        const auto published = state->messages_published();
        while (state->messages_handled() < published && Clock::now() < deadline)
            co_await pause_for(kSettleCheckInterval);
        state->clear_ota_response();
    }
}

asio::awaitable<bool> frames_written_within(std::string device_id, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (has_frames_on_their_way(device_id)) {
        if (Clock::now() >= deadline) co_return false;
        co_await pause_for(kWriteCheckInterval);
    }
    co_return true;
}

core::Status<std::string> send_ota_data(std::string_view device_id, std::uint32_t offset,
                                        std::span<const std::uint8_t> data, bool finished) {
    log.debug("📤 send_ota_data: offset={}, size={}, finished={}", offset, data.size(), finished);
    proto::tolvo::OtaReq ota;
    ota.cmd = proto::tolvo::OtaCmd::None;
    ota.ota_data =
        proto::tolvo::OtaData{.offset = offset, .data = {data.begin(), data.end()}, .finished = finished};
    auto sent = send_ota_request(device_id, std::move(ota));
    if (!sent) {
        log.error("❌ send_ota_data FAILED at offset={}: {}", offset, sent.error());
        return sent;
    }
    log.debug("✅ send_ota_data OK at offset={}", offset);
    return sent;
}

core::Status<std::string> send_ota_verify_image(std::string_view device_id) {
    return send_finishing_command(device_id, {proto::tolvo::OtaCmd::OtaVerifyImage,
                                              "🚀 Sending Verify Image OTA Command (Cmd::OtaVerifyImage)..."});
}

core::Status<std::string> send_ota_apply(std::string_view device_id) {
    return send_finishing_command(
        device_id, {proto::tolvo::OtaCmd::OtaApply, "🚀 Sending Apply OTA Command (Cmd::OtaApply)..."});
}

core::Status<std::string> send_ota_reboot(std::string_view device_id) {
    return send_finishing_command(
        device_id, {proto::tolvo::OtaCmd::OtaReboot, "🚀 Sending Reboot OTA Command (Cmd::OtaReboot)..."});
}

}  // namespace tolvo_sdk::model
