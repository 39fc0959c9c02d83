/*
 * Answers one written frame the way a headset would. generate_mock_response first offers the frame
 * to the firmware-update responder while holding the process-wide MockOtaState lock. Only when
 * that responder declines does it split the frame, decode the message and insist on a TolvoReq.
 * reply_to then builds a TolvoResp that carries the request's msg_id and ErrCode::None, and lets
 * the first matching entry of kReplyRules fill it. The result is encoded as a response frame.
 */
#include "testing/mock_transport.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "core/log.hpp"
#include "proto/enums.hpp"
#include "proto/tolvo/messages.hpp"
#include "testing/mock_frame.hpp"
#include "testing/mock_ota_responder.hpp"
#include "testing/mock_ota_state.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;

constinit core::Logger log{"tolvo_sdk::testing::mock_transport"};

// Fixed identity and timing values, so every run reports the same device.
constexpr std::string_view kSerialNumber = "SN123456789";
constexpr std::uint64_t kBootTime = 1767775445;
constexpr std::uint64_t kUptimeMs = 3600000;

// The configuration a get_sensor_config request reports: EEG subscribed at 256 Hz with filter 1,
// and accelerometer and gyroscope subscribed at 100 Hz.
SensorConfig mock_sensor_config() {
    SensorConfig config;
    config.eeg_config =
        EegConfig{.eeg_subscription = true, .sample_rate = EegSampleRate::EegSampleRate256hz, .filter = 1};
    config.imu_config = ImuConfig{.acc_subscription = true,
                                  .gyro_subscription = true,
                                  .sample_rate = ImuSampleRate::ImuSampleRate100hz};
    return config;
}

// What the mock headset puts in its reply; the first rule that applies wins.
struct ReplyRule {
    // Each rule has three parts: applies tests the request, record is the debug text logged when
    // the rule is chosen, and fill writes the rule's fields into the reply.
    bool (*applies)(const TolvoReq&);
    std::string_view record;
    void (*fill)(const TolvoReq&, TolvoResp&);
};

// Order decides overlaps: a request with both get_device_info and a nonzero sync_timestamp_ms gets
// only device info. The sync_time and generic rules fill nothing, so their reply is just the
// header. The last rule accepts anything, so every request gets some reply.
constexpr std::array<ReplyRule, 6> kReplyRules{{
    {[](const TolvoReq& r) { return r.get_device_info; }, "Mock transport: generating device_info response",
     [](const TolvoReq&, TolvoResp& reply) {
         reply.device_info = DeviceInfo{.serial_number = std::string(kSerialNumber),
                                        .eeg_electrode_topology = EegElectrodeTopology::Unspecified};
     }},
    {[](const TolvoReq& r) { return r.sync_timestamp_ms != 0; },
     "Mock transport: generating sync_time response", [](const TolvoReq&, TolvoResp&) {}},
    {[](const TolvoReq& r) { return r.get_runtime_info; }, "Mock transport: generating runtime_info response",
     [](const TolvoReq&, TolvoResp& reply) {
         reply.runtime_info = RuntimeInfo{.boot_time = kBootTime, .uptime_ms = kUptimeMs};
     }},
    {[](const TolvoReq& r) { return r.get_sensor_config; },
     "Mock transport: generating sensor_config response",
     [](const TolvoReq&, TolvoResp& reply) { reply.sensor_config = mock_sensor_config(); }},
    {[](const TolvoReq& r) { return r.sensor_config.has_value(); },
     "Mock transport: generating set_sensor_config response",
     [](const TolvoReq& request, TolvoResp& reply) { reply.sensor_config = request.sensor_config; }},
    {[](const TolvoReq&) { return true; }, "Mock transport: generating generic response",
     [](const TolvoReq&, TolvoResp&) {}},
}};

TolvoResp reply_to(const TolvoReq& request) {
    TolvoResp reply;
    // The request's id is copied so the sender can match the reply to its pending command.
    reply.msg_id = request.msg_id;
    reply.err_code = ErrCode::None;
    for (const auto& rule : kReplyRules) {
        if (!rule.applies(request)) continue;
        log.debug("{}", rule.record);
        rule.fill(request, reply);
        // Stops at the first match, so exactly one rule fills the reply.
        break;
    }
    return reply;
}

}  // namespace

std::optional<proto::Frame> generate_mock_response(std::span<const std::uint8_t> frame) {
    // The OTA responder sees every frame first and reads or updates the shared state under the
    // lock. A frame it answers never reaches the decoder below.
    auto ota_reply = global_mock_ota_state().with_locked([&](MockOtaState& state) {
        auto reply = respond_to_ota(state, frame);
        if (reply) log.debug("Mock transport: handled as OTA command");
        return reply;
    });
    if (ota_reply) return ota_reply;

    log.debug("Mock transport: parsing command, data_len={}", frame.size());
    // split_mock_frame yields nothing when the frame is shorter than kMockFrameMinLength; such a
    // frame gets no reply.
    const auto parts = split_mock_frame(frame);
    if (!parts) {
        log.warn("Mock transport: command too short (need >= {}, got {})", kMockFrameMinLength, frame.size());
        return std::nullopt;
    }
    log.debug("Mock transport: src={}, dst={}, payload_len={}", parts->source, parts->destination,
              parts->payload.size());
    auto message = proto::decode_message(parts->source, parts->destination, parts->payload);
    if (!message) {
        log.error("Mock transport: failed to parse message: {}", proto::debug_string(message.error()));
        return std::nullopt;
    }
    log.debug("Mock transport: parsed message successfully");
    // A decoded reply, or any message that is not a request, is refused, so the mock never answers
    // responses.
    const auto* request = std::get_if<TolvoReq>(&*message);
    if (request == nullptr) {
        log.warn("Mock transport: unexpected message type");
        return std::nullopt;
    }

    log.debug("Mock transport: handling request with msg_id={}", request->msg_id);
    const auto reply = reply_to(*request);
    log.debug("Mock transport: generated response with msg_id={}", reply.msg_id);
    return proto::build_response_frame(reply);
}

}  // namespace tolvo_sdk::testing
