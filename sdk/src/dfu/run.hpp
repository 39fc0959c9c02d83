#pragma once
// One firmware-update run: its state and its steps, each step a function with its log
// lines. Internal to the firmware update.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "dfu/image.hpp"
#include "dfu/manager.hpp"
#include "dfu/progress.hpp"
#include "dfu/types.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::dfu::run_detail {

// Ends a run from anywhere inside it.
struct DfuFailure {
    DfuError error;
};

[[noreturn]] void fail(DfuErrorKind kind, std::string detail = {});

// A configured number of milliseconds as a duration, held to a range that cannot overflow.
std::chrono::milliseconds config_millis(std::uint64_t value);

class Run {
public:
    Run(std::shared_ptr<DfuManagerRecord> record, std::string path, ProgressSink sink, std::stop_token stop,
        DfuPauses pauses);

    // Throws DfuFailure.
    asio::awaitable<void> execute();

private:
    using Clock = std::chrono::steady_clock;

    void cancel_check() const;
    void stop_check() const;
    // Goes on once the report has been delivered.
    asio::awaitable<void> report(DfuState state, DfuStats stats, std::string message) const;

    asio::awaitable<void> reset();
    asio::awaitable<void> load();
    asio::awaitable<void> checksums();
    asio::awaitable<std::int32_t> send_abort();
    asio::awaitable<std::int32_t> send_start();
    asio::awaitable<void> open_transfer();
    asio::awaitable<void> upload();
    asio::awaitable<void> serve_window(const proto::tolvo::OtaResp& reply);
    std::uint64_t choose_segment_size();
    asio::awaitable<void> send_segment(std::uint32_t offset, std::span<const std::uint8_t> data,
                                       bool finished);
    asio::awaitable<void> finish();

    struct Window {
        std::uint64_t offset;
        Clock::time_point completed;
    };

    const std::shared_ptr<DfuManagerRecord> record_;
    const std::string& id_;
    const DfuConfig& config_;
    const std::string path_;
    const ProgressSink sink_;
    const std::stop_token stop_;
    const DfuPauses pauses_;

    std::vector<std::uint8_t> image_;
    ImageChecksums checksums_;
    DfuStats stats_;
    std::optional<Window> last_window_;
    std::optional<std::uint64_t> previous_segment_size_;
};

}  // namespace tolvo_sdk::dfu::run_detail
