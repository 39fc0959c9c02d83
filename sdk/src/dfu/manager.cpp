/*
 * Starts firmware update runs as detached coroutines on an asio runtime, allowing at most one run
 * per device id. A process-wide set is claimed before the spawn and released when the run
 * finishes. upload_flow drives a Run and turns its success, a DfuFailure or any other exception
 * into one DfuOutcome.
 */
#include "dfu/manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <set>

#include "core/lock.hpp"
#include "core/never_destroyed.hpp"
#include "dfu/run.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace tolvo_sdk::dfu {
namespace {

using run_detail::DfuFailure;
using run_detail::Run;

constexpr std::size_t kMtuOverhead = 26;
constexpr std::size_t kSmallMtu = 25;

// Devices with a run in progress.
class RunningDevices {
public:
    bool claim(const std::string& id) {
        std::lock_guard guard(mutex_);
        // insert reports false for an id that is already present, so a second run for the same
        // device is refused.
        return ids_.insert(id).second;
    }
    void release(const std::string& id) {
        std::lock_guard guard(mutex_);
        ids_.erase(id);
    }

private:
    core::Mutex mutex_;
    std::set<std::string, std::less<>> ids_;
};

RunningDevices& running_devices() {
    // Never destroyed: runs may still end during exit.
    return core::never_destroyed<RunningDevices>();
}

// Turns any other exception into an Other error carrying its what() text, or a fixed text when it
// is not a std::exception.
DfuOutcome unexpected_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return core::Err{DfuError{DfuErrorKind::Other, e.what()}};
    } catch (...) {
        return core::Err{DfuError{DfuErrorKind::Other, "unknown failure"}};
    }
}

asio::awaitable<void> upload_flow(std::shared_ptr<DfuManagerRecord> record, std::string firmware_path,
                                  ProgressSink sink, std::stop_token stop, DfuPauses pauses,
                                  std::function<void(DfuOutcome)> finished) {
    Run run(std::move(record), std::move(firmware_path), std::move(sink), std::move(stop), pauses);
    std::optional<DfuOutcome> outcome;
    try {
        co_await run.execute();
        outcome.emplace(core::Unit{});
    } catch (DfuFailure& failure) {
        outcome.emplace(core::Err{std::move(failure.error)});
    } catch (...) {
        outcome.emplace(unexpected_failure(std::current_exception()));
    }
    // finished is called outside the try block, so an exception thrown from the caller's callback
    // is not reported as a run failure.
    finished(std::move(*outcome));
}

}  // namespace

std::uint64_t segment_size_for(std::size_t mtu, std::uint64_t configured) {
    // At an MTU of 25 or less the configured size is used unchanged. Above that the size is capped
    // at MTU − 26, so MTU 247 with a configured 512 gives 221, and an MTU of 26 gives 0.
    const auto size = mtu <= kSmallMtu ? configured : std::min<std::uint64_t>(configured, mtu - kMtuOverhead);
    return std::min(size, kMaxSegmentData);
}

void start_dfu_run(std::shared_ptr<DfuManagerRecord> record, std::string firmware_path, ProgressSink sink,
                   std::stop_token stop, std::function<void(DfuOutcome)> done, DfuPauses pauses) {
    const std::string id = record->device_id;
    if (!running_devices().claim(id))
        return done(core::Err{DfuError{
            DfuErrorKind::Other, fmt::format("a firmware update is already running for device {}", id)}});
    // The device is released before done runs, so the callback can start a new run for the same
    // device.
    auto finished = [id, done = std::move(done)](DfuOutcome outcome) {
        running_devices().release(id);
        done(std::move(outcome));
    };
    auto& runtime = qv_ble_core::runtime::current_or_shared();
    asio::co_spawn(qv_ble_core::runtime::io_context(runtime),
                   upload_flow(std::move(record), std::move(firmware_path), std::move(sink), std::move(stop),
                               pauses, std::move(finished)),
                   asio::detached);
}

}  // namespace tolvo_sdk::dfu
