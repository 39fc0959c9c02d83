// The device-driven upload: each OTA reply names an offset, and the window from there is
// sent in segments no larger than the MTU allows.

#include <fmt/format.h>

#include <algorithm>

#include "qv_ble_core/connect.hpp"
#include "core/log.hpp"
#include "dfu/run.hpp"
#include "model/ota_transfer.hpp"
#include "proto/tolvo/enum_names.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace tolvo_sdk::dfu::run_detail {
namespace {

constinit core::Logger log{"tolvo_sdk::dfu::manager"};

using qv_ble_core::runtime::pause_for;
using std::chrono::milliseconds;
namespace OtaState = proto::tolvo::OtaState;
namespace OtaResult = proto::tolvo::OtaResult;

constexpr milliseconds kRepeatWindow{500};
constexpr milliseconds kAttemptLimit{500};
constexpr int kSendAttempts = 4;
constexpr std::uint32_t kDefaultWindow = 4096;

std::string optional_size_text(std::optional<std::uint64_t> size) {
    return size ? fmt::format("Some({})", *size) : std::string("None");
}

// Values outside the protocol's range are named as its 0 value.
std::string_view state_name(std::int32_t state) {
    return proto::tolvo::format_ota_state(
        state >= 0 && state <= OtaState::Applying ? static_cast<std::uint32_t>(state) : 0U);
}
std::string_view result_name(std::int32_t result) {
    return proto::tolvo::format_ota_result(
        result >= 0 && result <= OtaResult::ErrNotSupported ? static_cast<std::uint32_t>(result) : 0U);
}

}  // namespace

asio::awaitable<void> Run::upload() {
    co_await report(DfuState::Uploading, stats_, fmt::format("Uploading {} segments", stats_.total_chunks));
    last_window_.reset();
    previous_segment_size_.reset();
    for (;;) {
        cancel_check();
        const auto reply =
            co_await model::wait_for_ota_response(id_, config_millis(config_.response_timeout_ms), stop_);
        cancel_check();
        if (!reply) fail(DfuErrorKind::Timeout);
        stats_.uploaded_bytes = reply->offset;
        if (stats_.chunks_sent == 0) {
            stats_.start_offset = reply->offset;
            log.info("📥 Received initial OTA response: state={}, offset={}, result={}",
                     state_name(reply->state), reply->offset, result_name(reply->result));
        }
        const double elapsed = stats_.elapsed_secs();
        co_await report(DfuState::Uploading, stats_,
                        fmt::format("Uploading: {:.1f}% ({}/{} segments, {:.1f} KB/s, ETA: {:.0f}s)",
                                    stats_.percentage(), stats_.chunks_sent, stats_.total_chunks,
                                    stats_.speed_bps(elapsed) / 1024.0, stats_.eta_secs(elapsed)));
        switch (reply->state) {
            case OtaState::Downloading:
            case OtaState::Resumable:
                co_await serve_window(*reply);
                continue;
            case OtaState::DownloadFinished:
                co_await report(DfuState::Uploading, stats_,
                                fmt::format("Upload complete: 100% ({} bytes)", image_.size()));
                [[fallthrough]];
            case OtaState::Rebooted:
                co_await report(DfuState::Verifying, stats_, "Device verifying firmware");
                co_return;
            case OtaState::Abort:
                fail(DfuErrorKind::DeviceError,
                     fmt::format("Device aborted OTA. Result: {}", result_name(reply->result)));
            default:
                fail(DfuErrorKind::DeviceError,
                     fmt::format("Unexpected OTA state during upload: {}", state_name(reply->state)));
        }
    }
}

asio::awaitable<void> Run::serve_window(const proto::tolvo::OtaResp& reply) {
    const std::uint64_t length = image_.size();
    const std::uint64_t offset = reply.offset;
    if (offset >= length) co_return;
    if (last_window_ && last_window_->offset == offset) {
        const auto since = Clock::now() - last_window_->completed;
        if (since < kRepeatWindow) {
            log.debug("⏳ Skip retransmit for offset {} (last sent {}ms ago, too fast)", offset,
                      std::chrono::duration_cast<milliseconds>(since).count());
            co_return;
        }
    }
    const auto segment = choose_segment_size();
    const std::uint64_t window =
        reply.negotiated_chunk_size != 0 ? reply.negotiated_chunk_size : kDefaultWindow;
    const std::uint64_t window_end = std::min(length, offset + window);
    for (std::uint64_t position = offset; position < window_end;) {
        cancel_check();
        const auto end = std::min(length, position + segment);
        const bool finished = end >= length;
        co_await pause_for(config_millis(config_.segment_delay_ms));
        stop_check();
        log.debug("📤 send_ota_data: offset={}, size={}, finished={}", position, end - position, finished);
        co_await send_segment(static_cast<std::uint32_t>(position),
                              std::span(image_).subspan(position, end - position), finished);
        position = end;
        ++stats_.chunks_sent;
    }
    last_window_ = Window{offset, Clock::now()};
}

std::uint64_t Run::choose_segment_size() {
    const auto mtu = qv_ble_core::get_mtu();
    const auto segment = segment_size_for(mtu, config_.segment_size);
    if (segment == 0)
        fail(DfuErrorKind::InvalidFirmware,
             fmt::format("no data fits in a segment (segment_size={}, MTU={})", config_.segment_size, mtu));
    if (previous_segment_size_ != segment) {
        log.debug("📐 Device reported MTU: {}, selected optimal segment size: {} bytes (previous: {})", mtu,
                  segment, optional_size_text(previous_segment_size_));
        previous_segment_size_ = segment;
    } else {
        log.debug("📐 Device reported MTU: {}, selected optimal segment size: {} bytes", mtu, segment);
    }
    return segment;
}

// The segment is handed to the write path once; a write that takes long is waited for,
// never written a second time while the first may still be running.
asio::awaitable<void> Run::send_segment(std::uint32_t offset, std::span<const std::uint8_t> data,
                                        bool finished) {
    if (auto sent = model::send_ota_data(id_, offset, data, finished); !sent)
        fail(DfuErrorKind::DeviceError,
             fmt::format("Failed to send segment at offset {}: {}", offset, sent.error()));
    for (int timed_out = 1;; ++timed_out) {
        if (co_await model::frames_written_within(id_, kAttemptLimit)) co_return;
        if (timed_out == kSendAttempts)
            fail(DfuErrorKind::DeviceError,
                 fmt::format("Failed to send segment at offset {} after {} attempts (timeout/blocked)",
                             offset, kSendAttempts));
        const milliseconds delay{50 << (timed_out - 1)};
        log.warn("⚠️ BLE write timed out/blocked at offset {}, retrying in {}ms (attempt {}/{})", offset,
                 delay.count(), timed_out, kSendAttempts);
        co_await pause_for(delay);
        stop_check();
    }
}

}  // namespace tolvo_sdk::dfu::run_detail
