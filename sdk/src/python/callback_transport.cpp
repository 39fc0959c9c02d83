#include "python/callback_transport.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "model/device.hpp"
#include "python/py/call_with_bytes.hpp"
#include "python/py/gil_release_holding_records.hpp"
#include "python/py/shared_callable.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python {
namespace {

constinit core::Logger log{"tolvo_sdk::python::callback_transport"};

constexpr std::string_view kTransportDeviceName = "callback_transport";

}  // namespace

namespace callback_transport_rows {

void create_callback_transport(std::string device_id, py::SharedCallable write_fn) {
    // The id came from a str, so only memory can be short.
    auto id_object = py::to_python(device_id);
    if (!id_object) throw std::bad_alloc();
    auto write = std::make_shared<const model::WriteFunction>(
        // Runs on the sending task's thread, always with the id given here, made into a str
        // once.
        [write_fn = std::move(write_fn), id = py::SharedCallable::from_borrowed(id_object.get())](
            const std::string&, std::span<const std::uint8_t> chunk) {
            py::call_with_bytes(write_fn, id, chunk, log, "CallbackTransport write_fn error: ");
        });
    py::GilReleaseHoldingRecords released;
    model::set_device_write_function(device_id, std::move(write));
    model::store_device_name(device_id, std::string(kTransportDeviceName));
    log.info("[CallbackTransport] Created for device_id={}", device_id);
}

void destroy_callback_transport(std::string device_id) {
    py::GilReleaseHoldingRecords released;
    model::remove_device_write_function(device_id);
    model::remove_device(device_id);
    log.info("[CallbackTransport] Destroyed device_id={}", device_id);
}

}  // namespace callback_transport_rows

// Shared with TolvoDevice.receive_data. The parser's lock may be held by a runtime thread,
// so the interpreter lock is let go before the lock is waited for.
void feed_received_data(std::string device_id, std::vector<std::uint8_t> data) {
    py::GilReleaseHoldingRecords released;
    model::receive_chunk(std::move(device_id), data);
}

}  // namespace tolvo_sdk::python
