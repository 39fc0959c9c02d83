#include "python/testing.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/log.hpp"
#include "model/callback_slots.hpp"
#include "python/py/call_with_bytes.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/shared_callable.hpp"
#include "testing/mock_builders.hpp"
#include "testing/mock_dfu_transport.hpp"
#include "testing/mock_transport.hpp"
#include "testing/mock_write_hook.hpp"

namespace tolvo_sdk::python {
namespace {

constinit core::Logger log{"tolvo_sdk::python::testing"};

void set_write_callback(py::SharedCallable callback) {
    model::set_global_write_callback(
        [callback = std::move(callback)](const std::string& device_id, std::span<const std::uint8_t> frame) {
            py::call_with_bytes(callback, device_id, frame, log, "Error calling write_callback: ");
        });
}

// The responder may wait for the MockOtaState lock, which a runtime thread can hold.
std::optional<proto::Frame> generate_mock_response(std::vector<std::uint8_t> command_data) {
    py::GilRelease release;
    return testing::generate_mock_response(command_data);
}

// Fixed values, whatever any mock state holds.
py::Ref get_mock_dfu_state() {
    auto state = py::Ref::steal(PyDict_New());
    if (!state) return state;
    const auto set = [&](const char* key, py::Ref value) {
        return value && PyDict_SetItemString(state.get(), key, value.get()) == 0;
    };
    if (!set("firmware_size", py::to_python(0)) || !set("received_size", py::to_python(0)) ||
        !set("state", py::to_python("Unknown")))
        return py::Ref{};
    return state;
}

py::Ref frame_or_value_error(testing::MockFrame frame) {
    if (!frame) return py::Ref::steal(py::raise(PyExc_ValueError, frame.error()));
    return py::to_python(frame.value());
}

// A mock frame builder as a module function: the frame as bytes, a refusal as ValueError.
template <auto Build>
struct MockBuilder;
template <typename... Args, testing::MockFrame (*Build)(Args...)>
struct MockBuilder<Build> {
    static py::Ref call(std::decay_t<Args>... args) { return frame_or_value_error(Build(args...)); }
};

const py::FunctionEntry kTestingFunctions[] = {
    py::function<"set_write_callback(callback)", &set_write_callback>(
        "Set write callback (for testing and custom transport)"),
    py::pure_function<"build_mock_device_info_response(msg_id, serial_number)",
                      &MockBuilder<&testing::build_mock_device_info_response>::call>(
        "Build mock device info response (for testing)"),
    py::pure_function<"build_mock_generic_response(msg_id)",
                      &MockBuilder<&testing::build_mock_generic_response>::call>(
        "Build mock generic response (for testing)"),
    py::function<"generate_mock_response(command_data)", &generate_mock_response>(
        "Parse command and generate appropriate mock response (for testing)"),
    py::function<"setup_mock_transport()", &testing::setup_mock_transport>(
        "Setup mock transport for testing"),
    py::function<"setup_mock_dfu_transport()", &testing::setup_mock_dfu_transport>(
        "Setup mock DFU transport for testing"),
    py::pure_function<"get_mock_dfu_state()", &get_mock_dfu_state>("Get mock DFU state for verification"),
    py::pure_function<"create_mock_eeg_data(seq_num, sample_rate_hz)",
                      &MockBuilder<&testing::create_mock_eeg_data>::call>(
        "Create mock EEG data packet (for testing and visualization)"),
    py::pure_function<"create_mock_eeg_data_with_waveform(seq_num, sample_rate_hz, waveform_type)",
                      &MockBuilder<&testing::create_mock_eeg_data_with_waveform>::call>(
        "Create mock EEG data packet with specific waveform type"),
    py::pure_function<"create_mock_imu_data(seq_num, sample_rate_hz)",
                      &MockBuilder<&testing::create_mock_imu_data>::call>(
        "Create mock IMU data packet (for testing and visualization)"),
    py::pure_function<"create_mock_device_event(timestamp, event_type)",
                      &MockBuilder<&testing::create_mock_device_event>::call>(
        "Create mock device event packet (for testing)"),
    py::pure_function<"create_mock_ppg_data(seq_num, mode)",
                      &MockBuilder<&testing::create_mock_ppg_data>::call>(
        "Create mock PPG data packet (for testing and visualization)"),
    py::pure_function<"create_mock_ppg_data_with_vitals(seq_num, heart_rate, spo2, hrv, skin_contact)",
                      &MockBuilder<&testing::create_mock_ppg_data_with_vitals>::call>(
        "Create mock PPG data packet with custom vital signs"),
};

}  // namespace

std::span<const py::FunctionEntry> testing_function_entries() {
    return kTestingFunctions;
}

}  // namespace tolvo_sdk::python
