#pragma once
// The Python test functions: the write-callback and mock transports and the mock frame
// builders.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "proto/frame.hpp"
#include "python/py/function.hpp"
#include "python/py/shared_callable.hpp"
#include "testing/mock_builders.hpp"
#include "testing/mock_dfu_transport.hpp"
#include "testing/mock_transport.hpp"

namespace tolvo_sdk::python {
namespace testing_rows {

void set_write_callback(py::SharedCallable callback);
std::optional<proto::Frame> generate_mock_response(std::vector<std::uint8_t> command_data);
py::Ref get_mock_dfu_state();
py::Ref frame_or_value_error(testing::MockFrame frame);

// A mock frame builder as a module function: the frame as bytes, a refusal as ValueError.
template <auto Build>
struct MockBuilder;
template <typename... Args, testing::MockFrame (*Build)(Args...)>
struct MockBuilder<Build> {
    static py::Ref call(std::decay_t<Args>... args) { return frame_or_value_error(Build(args...)); }
};

}  // namespace testing_rows

inline constexpr std::array kTestingFunctions{
    py::function<"set_write_callback(callback)", &testing_rows::set_write_callback>(
        "Set write callback (for testing and custom transport)"),
    py::pure_function<"build_mock_device_info_response(msg_id, serial_number)",
                      &testing_rows::MockBuilder<&testing::build_mock_device_info_response>::call>(
        "Build mock device info response (for testing)"),
    py::pure_function<"build_mock_generic_response(msg_id)",
                      &testing_rows::MockBuilder<&testing::build_mock_generic_response>::call>(
        "Build mock generic response (for testing)"),
    py::function<"generate_mock_response(command_data)", &testing_rows::generate_mock_response>(
        "Parse command and generate appropriate mock response (for testing)"),
    py::function<"setup_mock_transport()", &testing::setup_mock_transport>(
        "Setup mock transport for testing"),
    py::function<"setup_mock_dfu_transport()", &testing::setup_mock_dfu_transport>(
        "Setup mock DFU transport for testing"),
    py::pure_function<"get_mock_dfu_state()", &testing_rows::get_mock_dfu_state>(
        "Get mock DFU state for verification"),
    py::pure_function<"create_mock_eeg_data(seq_num, sample_rate_hz)",
                      &testing_rows::MockBuilder<&testing::create_mock_eeg_data>::call>(
        "Create mock EEG data packet (for testing and visualization)"),
    py::pure_function<"create_mock_eeg_data_with_waveform(seq_num, sample_rate_hz, waveform_type)",
                      &testing_rows::MockBuilder<&testing::create_mock_eeg_data_with_waveform>::call>(
        "Create mock EEG data packet with specific waveform type"),
    py::pure_function<"create_mock_imu_data(seq_num, sample_rate_hz)",
                      &testing_rows::MockBuilder<&testing::create_mock_imu_data>::call>(
        "Create mock IMU data packet (for testing and visualization)"),
    py::pure_function<"create_mock_device_event(timestamp, event_type)",
                      &testing_rows::MockBuilder<&testing::create_mock_device_event>::call>(
        "Create mock device event packet (for testing)"),
    py::pure_function<"create_mock_ppg_data(seq_num, mode)",
                      &testing_rows::MockBuilder<&testing::create_mock_ppg_data>::call>(
        "Create mock PPG data packet (for testing and visualization)"),
    py::pure_function<"create_mock_ppg_data_with_vitals(seq_num, heart_rate, spo2, hrv, skin_contact)",
                      &testing_rows::MockBuilder<&testing::create_mock_ppg_data_with_vitals>::call>(
        "Create mock PPG data packet with custom vital signs"),
};

}  // namespace tolvo_sdk::python
