/*
 * Backs the Python testing functions. It routes mock transport writes to a Python callable and
 * runs the mock responder with the GIL released. It also reports a fixed DFU state dictionary and
 * turns mock frames into Python values or a ValueError.
 */
#include "python/testing.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "model/callback_slots.hpp"
#include "python/py/call_with_bytes.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/shared_callable.hpp"
#include "testing/mock_write_hook.hpp"

namespace tolvo_sdk::python::testing_rows {
namespace {

constinit core::Logger log{"tolvo_sdk::python::testing"};

}  // namespace

// The callable is moved into the hook. Each write passes the device id and frame bytes to it,
// along with the module logger and a message prefix for its errors.
void set_write_callback(py::SharedCallable callback) {
    model::set_global_write_callback(
        [callback = std::move(callback)](const std::string& device_id, std::span<const std::uint8_t> frame) {
            py::call_with_bytes(callback, device_id, frame, log, "Error calling write_callback: ");
        });
}

// The responder may wait for the MockOtaState lock, which a runtime thread can hold.
std::optional<proto::Frame> generate_mock_response(std::vector<std::uint8_t> command_data) {
    // Releasing the GIL lets a thread that holds that lock, and also needs Python, finish instead
    // of deadlocking.
    py::PlainGilRelease release;
    return testing::generate_mock_response(command_data);
}

// Fixed values, whatever any mock state holds.
py::Ref get_mock_dfu_state() {
    auto state = py::Ref::steal(PyDict_New());
    if (!state) return state;
    const auto set = [&](const char* key, py::Ref value) {
        return value && PyDict_SetItemString(state.get(), key, value.get()) == 0;
    };
    // Any failed key returns an empty Ref, dropping the partly filled dict.
    if (!set("firmware_size", py::to_python(0)) || !set("received_size", py::to_python(0)) ||
        !set("state", py::to_python("Unknown")))
        return py::Ref{};
    return state;
}

py::Ref frame_or_value_error(testing::MockFrame frame) {
    // A failed frame raises ValueError carrying its error text.
    if (!frame) return py::Ref::steal(py::raise(PyExc_ValueError, frame.error()));
    return py::to_python(frame.value());
}

}  // namespace tolvo_sdk::python::testing_rows
