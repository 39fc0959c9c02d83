// The steps of a run around the upload: reset, load, checksums, OTA start and finishing.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "dfu/run.hpp"
#include "model/commands_shared.hpp"
#include "model/device.hpp"
#include "model/ota_transfer.hpp"
#include "proto/tolvo/enum_names.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace tolvo_sdk::dfu::run_detail {
namespace {

constinit core::Logger log{"tolvo_sdk::dfu::manager"};

using qv_ble_core::runtime::await_continuation;
using qv_ble_core::runtime::pause_for;

// What the listener may still have in hand when the reset clears the latest OTA reply.
constexpr std::chrono::milliseconds kSettleLimit{1000};

// The reports' stats before the image is read. A call rather than a braced temporary: GCC 12
// destroys a braced temporary inside an awaited call twice.
DfuStats no_stats() {
    return {};
}

}  // namespace

void fail(DfuErrorKind kind, std::string detail) {
    throw DfuFailure{DfuError{kind, std::move(detail)}};
}

std::chrono::milliseconds config_millis(std::uint64_t value) {
    constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;  // beyond any wait worth having
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(value, kLongest)));
}

Run::Run(std::shared_ptr<DfuManagerRecord> record, std::string path, ProgressSink sink, std::stop_token stop,
         DfuPauses pauses)
    : record_(std::move(record)),
      id_(record_->device_id),
      config_(record_->config),
      path_(std::move(path)),
      sink_(std::move(sink)),
      stop_(std::move(stop)),
      pauses_(pauses) {}

asio::awaitable<void> Run::execute() {
    co_await reset();
    co_await load();
    co_await checksums();
    co_await open_transfer();
    co_await upload();
    co_await finish();
}

void Run::stop_check() const {
    // The application dropped the awaitable: nobody waits for the outcome, and the device
    // is sent nothing more.
    if (stop_.stop_requested()) fail(DfuErrorKind::Aborted);
}

void Run::cancel_check() const {
    if (record_->cancel.load() || stop_.stop_requested()) fail(DfuErrorKind::Aborted);
}

asio::awaitable<void> Run::report(DfuState state, DfuStats stats, std::string message) const {
    co_await await_continuation<void>([&](auto delivered) {
        emit_dfu_progress(sink_, state, std::move(stats), std::move(message), std::move(delivered));
    });
}

asio::awaitable<void> Run::reset() {
    record_->cancel.store(false);
    co_await send_abort();
    co_await model::clear_ota_response_when_settled(id_, kSettleLimit);
    co_await pause_for(pauses_.after_reset);
    stop_check();
}

asio::awaitable<void> Run::load() {
    co_await report(DfuState::LoadingFile, no_stats(), fmt::format("Loading firmware: {}", path_));
    cancel_check();
    auto read =
        co_await await_continuation<core::Result<std::vector<std::uint8_t>, DfuError>>([this](auto done) {
            qv_ble_core::runtime::spawn_blocking([path = path_, done] { done(read_firmware_image(path)); });
        });
    if (!read) throw DfuFailure{std::move(read).error()};
    image_ = std::move(read).value();
}

asio::awaitable<void> Run::checksums() {
    co_await report(DfuState::CalculatingChecksums, no_stats(), "Calculating MD5 and SHA256 checksums");
    cancel_check();
    checksums_ = image_checksums(image_);
    if (config_.segment_size == 0)
        fail(DfuErrorKind::InvalidFirmware, "segment size 0 leaves no room for data in a segment");
    const auto file_size = static_cast<std::uint32_t>(image_.size());
    stats_ = DfuStats{};
    stats_.md5_hash = checksums_.md5;
    stats_.sha256_hash = checksums_.sha256;
    stats_.file_size = file_size;
    stats_.total_chunks =
        static_cast<std::uint32_t>((config_.segment_size + file_size - 1) / config_.segment_size);
    co_await report(DfuState::Starting, stats_,
                    fmt::format("Starting OTA (size: {} bytes, MD5: {})", file_size, checksums_.md5));
    cancel_check();
}

asio::awaitable<std::int32_t> Run::send_abort() {
    return await_continuation<std::int32_t>([this](auto done) { model::send_ota_abort(id_, stop_, done); });
}

asio::awaitable<std::int32_t> Run::send_start() {
    return await_continuation<std::int32_t>([this](auto done) {
        model::send_ota_start(
            id_,
            model::OtaStartRequest{stats_.file_size, checksums_.crc32, checksums_.md5, checksums_.sha256},
            stop_, done);
    });
}

asio::awaitable<void> Run::open_transfer() {
    if (const auto code = co_await send_start(); code != 0) {
        log.warn("⚠️ OTA_START rejected (errCode={}). Sending OTA_ABORT and retrying...",
                 proto::tolvo::format_err_code(static_cast<std::uint32_t>(code)));
        co_await send_abort();
        // A late answer to the abort must not be taken for the retried start's.
        co_await model::clear_ota_response_when_settled(id_, kSettleLimit);
        co_await pause_for(pauses_.before_start_retry);
        stop_check();
        if (const auto again = co_await send_start(); again != 0)
            fail(DfuErrorKind::DeviceError,
                 fmt::format("Device rejected OTA_START after retry: {}",
                             proto::tolvo::format_err_code(static_cast<std::uint32_t>(again))));
    }
    co_await pause_for(pauses_.after_start);
    stop_check();
}

asio::awaitable<void> Run::finish() {
    if (auto sent = model::send_ota_verify_image(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to verify firmware image: {}", sent.error()));
    co_await pause_for(pauses_.after_verify);
    stop_check();
    if (auto sent = model::send_ota_apply(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to apply firmware image: {}", sent.error()));
    co_await pause_for(pauses_.after_apply);
    stop_check();
    co_await report(DfuState::Rebooting, stats_, "Rebooting device");
    if (auto sent = model::send_ota_reboot(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to reboot: {}", sent.error()));
    co_await pause_for(pauses_.after_reboot);
    stop_check();
    co_await report(DfuState::Completed, stats_, "Firmware update completed successfully");
}

}  // namespace tolvo_sdk::dfu::run_detail
