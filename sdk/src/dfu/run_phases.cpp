// The steps of a run around the upload: reset, load, checksums, OTA start and finishing.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "dfu/run.hpp"
#include "model/async_pause.hpp"
#include "model/commands_shared.hpp"
#include "model/device.hpp"
#include "model/ota_transfer.hpp"
#include "proto/tolvo/enum_names.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::dfu::run_detail {
namespace {

constinit core::Logger log{"tolvo_sdk::dfu::manager"};

// What the listener may still have in hand when the reset clears the latest OTA reply.
constexpr std::chrono::milliseconds kSettleLimit{1000};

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

core::Task<core::Unit> Run::execute() {
    // Each step is awaited by name: temporaries inside an awaited expression are not
    // safe with this compiler's coroutines.
    auto reset_step = reset();
    co_await reset_step;
    auto load_step = load();
    co_await load_step;
    auto checksums_step = checksums();
    co_await checksums_step;
    auto start_step = open_transfer();
    co_await start_step;
    auto upload_step = upload();
    co_await upload_step;
    auto finish_step = finish();
    co_await finish_step;
    co_return core::Unit{};
}

void Run::stop_check() const {
    // The application dropped the awaitable: nobody waits for the outcome, and the device
    // is sent nothing more.
    if (stop_.stop_requested()) fail(DfuErrorKind::Aborted);
}

void Run::cancel_check() const {
    if (record_->cancel.load() || stop_.stop_requested()) fail(DfuErrorKind::Aborted);
}

core::Callback<core::Unit> Run::report(DfuState state, const DfuStats& stats, std::string message) const {
    return emit_dfu_progress(sink_, state, stats, std::move(message));
}

core::Task<core::Unit> Run::reset() {
    record_->cancel.store(false);
    auto abort = send_abort();
    co_await abort;
    auto clear = model::clear_ota_response_when_settled(id_, kSettleLimit);
    co_await clear;
    co_await model::pause_for(pauses_.after_reset);
    stop_check();
    co_return core::Unit{};
}

core::Task<core::Unit> Run::load() {
    auto loading = report(DfuState::LoadingFile, DfuStats{}, fmt::format("Loading firmware: {}", path_));
    co_await loading;
    cancel_check();
    auto reading = core::Callback<core::Result<std::vector<std::uint8_t>, DfuError>>([this](auto done) {
        qv_ble_core::runtime::spawn_blocking(
            [path = path_, done = std::move(done)] { done(read_firmware_image(path)); });
    });
    auto read = co_await reading;
    if (!read) throw DfuFailure{std::move(read).error()};
    image_ = std::move(read).value();
    co_return core::Unit{};
}

core::Task<core::Unit> Run::checksums() {
    auto calculating =
        report(DfuState::CalculatingChecksums, DfuStats{}, "Calculating MD5 and SHA256 checksums");
    co_await calculating;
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
    auto starting = report(DfuState::Starting, stats_,
                           fmt::format("Starting OTA (size: {} bytes, MD5: {})", file_size, checksums_.md5));
    co_await starting;
    cancel_check();
    co_return core::Unit{};
}

core::Callback<std::int32_t> Run::send_abort() {
    return core::Callback<std::int32_t>(
        [this](auto done) { model::send_ota_abort(id_, stop_, std::move(done)); });
}

core::Callback<std::int32_t> Run::send_start() {
    return core::Callback<std::int32_t>([this](auto done) {
        model::send_ota_start(
            id_,
            model::OtaStartRequest{stats_.file_size, checksums_.crc32, checksums_.md5, checksums_.sha256},
            stop_, std::move(done));
    });
}

core::Task<core::Unit> Run::open_transfer() {
    if (const auto code = co_await send_start(); code != 0) {
        log.warn("⚠️ OTA_START rejected (errCode={}). Sending OTA_ABORT and retrying...",
                 proto::tolvo::format_err_code(static_cast<std::uint32_t>(code)));
        auto abort = send_abort();
        co_await abort;
        // A late answer to the abort must not be taken for the retried start's.
        auto clear = model::clear_ota_response_when_settled(id_, kSettleLimit);
        co_await clear;
        co_await model::pause_for(pauses_.before_start_retry);
        stop_check();
        if (const auto again = co_await send_start(); again != 0)
            fail(DfuErrorKind::DeviceError,
                 fmt::format("Device rejected OTA_START after retry: {}",
                             proto::tolvo::format_err_code(static_cast<std::uint32_t>(again))));
    }
    co_await model::pause_for(pauses_.after_start);
    stop_check();
    co_return core::Unit{};
}

core::Task<core::Unit> Run::finish() {
    if (auto sent = model::send_ota_verify_image(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to verify firmware image: {}", sent.error()));
    co_await model::pause_for(pauses_.after_verify);
    stop_check();
    if (auto sent = model::send_ota_apply(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to apply firmware image: {}", sent.error()));
    co_await model::pause_for(pauses_.after_apply);
    stop_check();
    auto rebooting = report(DfuState::Rebooting, stats_, "Rebooting device");
    co_await rebooting;
    if (auto sent = model::send_ota_reboot(id_); !sent)
        fail(DfuErrorKind::DeviceError, fmt::format("Failed to reboot: {}", sent.error()));
    co_await model::pause_for(pauses_.after_reboot);
    stop_check();
    auto completed = report(DfuState::Completed, stats_, "Firmware update completed successfully");
    co_await completed;
    co_return core::Unit{};
}

}  // namespace tolvo_sdk::dfu::run_detail
