#include "model/commands_setup.hpp"

#include <optional>
#include <utility>

#include "core/log.hpp"
#include "model/commands_shared.hpp"
#include "model/device.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

// Once the connection stands, the set-up succeeds whatever its later steps give. A cancelled
// set-up stops at its next step: its outcome goes nowhere, and the exchanges that the
// cancellation cut short are not failures to report.
void finish(const Done<core::Status<std::string>>& done) {
    done(core::Unit{});
}

void query_device_info(std::string device_id, std::stop_token stop, Done<core::Status<std::string>> done) {
    log.info("Querying device info...");
    request_device_info(
        device_id, stop,
        [device_id, stop, done = std::move(done)](std::optional<proto::tolvo::DeviceInfo> info) {
            if (stop.stop_requested()) return finish(done);
            if (info)
                log.info("✓ Device info: SN={}", info->serial_number);
            else
                log.warn("⚠ Failed to get device info (non-fatal)");
            log.info("Device setup completed for {}", device_id);
            finish(done);
        });
}

void synchronise_time(std::string device_id, std::stop_token stop, Done<core::Status<std::string>> done) {
    log.info("Syncing time...");
    request_time_sync(device_id, stop, [device_id, stop, done = std::move(done)](bool answered) mutable {
        if (stop.stop_requested()) return finish(done);
        if (answered)
            log.info("✓ Time sync successful");
        else
            log.warn("⚠ Time sync failed (non-fatal)");
        query_device_info(std::move(device_id), std::move(stop), std::move(done));
    });
}

}  // namespace

std::uint64_t sync_timestamp_ms(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

TolvoReq time_sync_request() {
    TolvoReq request;
    request.sync_timestamp_ms = sync_timestamp_ms(std::chrono::system_clock::now());
    return request;
}

void abort_ota(std::string device_id, std::stop_token stop, Done<core::Unit> done) {
    send_ota_abort(device_id, std::move(stop), [device_id, done = std::move(done)](std::int32_t) {
        clear_ota_response(device_id);
        done(core::Unit{});
    });
}

void run_device_setup(std::string device_id, ConnectStep connect, std::stop_token stop,
                      Done<core::Status<std::string>> done) {
    log.info("Connecting to device: {}", device_id);
    connect(device_id, stop,
            [device_id, stop, done = std::move(done)](core::Status<std::string> connected) mutable {
                if (!connected) return done(std::move(connected));
                if (stop.stop_requested()) return finish(done);
                synchronise_time(std::move(device_id), std::move(stop), std::move(done));
            });
}

}  // namespace tolvo_sdk::model
