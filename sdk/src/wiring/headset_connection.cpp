/*
 * Connects a headset through a chain of callbacks. It finds the peripheral, reads its properties
 * for a name, connects with the headset service, and polls for a write characteristic. It then
 * checks the link, stores the name, reports `Connected` and calls `done`. A shared `Connection`
 * carries the id, address, adapter, name and `done` through every step. Its `fail` reports
 * `Disconnected` and hands the error text to `done`. Pauses come from a timer whose continuation
 * runs through `spawn_blocking`.
 */
#include "wiring/headset_connection.hpp"

#include <chrono>
#include <memory>

#include "core/log.hpp"
#include "model/device.hpp"
#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "qv_ble_core/connect.hpp"
#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/gatt.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::wiring {
namespace {

constinit core::Logger log{"tolvo_sdk::ble::lib"};

using qv_ble_core::PeripheralConnectionState;

// Thirty looks 100 ms apart make the 3 s that the timeout warning names.
constexpr int kWriteCharacteristicLooks = 30;
constexpr std::chrono::milliseconds kBetweenLooks{100};
constexpr std::chrono::milliseconds kSettleAfterFound{300};

// Pauses without holding a thread.
void after(std::chrono::milliseconds delay, std::function<void()> then) {
    // The timer callback does not run `then` itself; it hands `then` to a blocking thread.
    // `mutable` lets the lambda move it out.
    qv_ble_core::runtime::start_timer(
        delay, [then = std::move(then)]() mutable { qv_ble_core::runtime::spawn_blocking(std::move(then)); });
}

bool has_write_characteristic(const ble_platform::Peripheral& peripheral) {
    // Only characteristics of the headset service count, with either write or
    // write-without-response.
    for (const auto& c : peripheral.characteristics())
        if (c.service == qv_ble_core::kHeadsetServiceUuid &&
            (c.has(ble_platform::kWrite) || c.has(ble_platform::kWriteWithoutResponse)))
            return true;
    return false;
}

// Looks up to 30 times, 100 ms apart; a missing write characteristic is no failure.
void wait_for_write_characteristic(std::shared_ptr<ble_platform::Peripheral> peripheral, int look,
                                   std::function<void()> done) {
    // The first look is immediate, with `look` at 1, and every later look follows a 100 ms pause.
    // After the 30th miss, one more pause passes and `done` runs without another look. Found or
    // not, `done` always runs; when found, it runs after a further 300 ms.
    if (has_write_characteristic(*peripheral)) {
        log.info("✓ Write characteristic discovered and ready for use");
        return after(kSettleAfterFound, std::move(done));
    }
    after(kBetweenLooks, [peripheral, look, done = std::move(done)]() mutable {
        if (look == kWriteCharacteristicLooks) {
            log.warn("⚠ Write characteristic not found after 3 seconds timeout");
            return done();
        }
        wait_for_write_characteristic(std::move(peripheral), look + 1, std::move(done));
    });
}

struct Connection {
    std::string id;
    qv_ble_core::Address address;
    std::shared_ptr<qv_ble_core::Adapter> adapter;
    std::string name;
    ConnectDone done;

    void fail(const std::string& error) {
        log.error("Failed to connect to peripheral: {}", error);
        // A `Disconnected` state follows the `Connecting` state that `connect_ble` reported before
        // any step could fail.
        qv_ble_core::run_connection_state_callback(address, PeripheralConnectionState::Disconnected);
        done(core::Err{error});
    }
};

}  // namespace

void on_received_data(const std::string& device_id, std::vector<std::uint8_t> bytes) {
    model::receive_chunk(device_id, bytes);
}

void initialize_central_adapter(ConnectDone done) {
    qv_ble_core::adapter::init_central_adapter(
        [done = std::move(done)](core::Status<std::string> initialised) {
            if (initialised) {
                qv_ble_core::set_core_received_data_callback(&on_received_data);
                log.debug("Auto-configured received data callback for device parsing");
            }
            done(std::move(initialised));
        });
}

void connect_ble(std::string device_id, ConnectDone done) {
    auto adapter = qv_ble_core::get_central_adapter();
    if (!adapter) {
        const std::string error = "No central adapter available.";
        log.error("{}", error);
        // These early failures happen before `Connecting` is reported, so they go straight to
        // `done` and report no state.
        return done(core::Err{error});
    }
    auto address = qv_ble_core::device_ids::parse_mac_address(device_id);
    if (!address) {
        log.error("{}", address.error().message());
        return done(core::Err{address.error().message()});
    }
    // The name starts empty and is filled only if the properties carry a local name.
    auto connection =
        std::make_shared<Connection>(Connection{device_id, *address, adapter, {}, std::move(done)});
    log.info("connect_ble, peripheral_id: {}", ble_platform::debug_string(*address));
    qv_ble_core::run_connection_state_callback(*address, PeripheralConnectionState::Connecting);
    qv_ble_core::connect::find_peripheral(adapter, *address, [connection](auto found) {
        if (!found) return connection->fail(found.error());
        auto peripheral = *found;
        peripheral->properties(
            [connection, peripheral](ble_platform::Outcome<std::optional<ble_platform::Properties>> props) {
                // A failed or empty properties read does not stop the connection; the headset is
                // simply stored without a name.
                if (props && *props && (*props)->local_name) connection->name = *(*props)->local_name;
                qv_ble_core::connect::connect_peripheral(
                    connection->adapter, connection->address, {qv_ble_core::kHeadsetServiceUuid},
                    [connection, peripheral](core::Status<std::string> connected) {
                        if (!connected) return connection->fail(connected.error());
                        log.info("Waiting for write characteristic to become ready for peripheral: {}",
                                 ble_platform::debug_string(connection->address));
                        // Polling starts at look 1, after the connect step has reported success.
                        wait_for_write_characteristic(peripheral, 1, [connection, peripheral] {
                            // The link may have gone while the characteristic was awaited.
                            if (!peripheral->link_up()) return connection->fail("Device is not connected");
                            // The name is stored under the formatted MAC address, not under
                            // `device_id` as the caller gave it.
                            if (!connection->name.empty())
                                model::store_device_name(
                                    qv_ble_core::device_ids::format_mac_address(connection->address),
                                    connection->name);
                            log.info("Successfully connected to peripheral: {}", connection->id);
                            qv_ble_core::run_connection_state_callback(connection->address,
                                                                       PeripheralConnectionState::Connected);
                            connection->done(core::Unit{});
                        });
                    });
            });
    });
}

// Passes `connect_ble` to `run_device_setup` as the connect step. The stop token handed to that
// step is ignored, and only the outer `stop` goes to the set-up.
void setup_device(std::string device_id, std::stop_token stop, model::Done<core::Status<std::string>> done) {
    model::run_device_setup(
        std::move(device_id),
        [](std::string id, std::stop_token, model::ConnectDone connected) {
            connect_ble(std::move(id), std::move(connected));
        },
        std::move(stop), std::move(done));
}

}  // namespace tolvo_sdk::wiring
