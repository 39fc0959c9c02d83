#pragma once
// Device names and loss statistics as module functions. The published order places
// setup_device between the name functions and is_tolvo_device.

#include <array>
#include <optional>
#include <string>

#include "model/device_loss_stats.hpp"
#include "python/py/function.hpp"

namespace tolvo_sdk::python {
namespace device_rows {

void set_device_name(std::string device_id, std::string name);
std::optional<std::string> get_device_name(std::string device_id);
std::string get_device_short_name(std::string device_id);
bool is_tolvo_device(std::optional<std::string> name);

py::Ref get_loss_stats(std::string device_id, model::SensorStream stream);
void reset_loss_stats(std::string device_id, model::SensorStream stream);

template <model::SensorStream Stream>
py::Ref get_stream_loss_stats(std::string device_id) {
    return get_loss_stats(std::move(device_id), Stream);
}

template <model::SensorStream Stream>
void reset_stream_loss_stats(std::string device_id) {
    reset_loss_stats(std::move(device_id), Stream);
}

}  // namespace device_rows

inline constexpr std::array kDeviceNameFunctions{
    py::function<"get_device_short_name(device_id)", &device_rows::get_device_short_name>(
        "Get device short name (e.g., \"3A5F8\" from \"TL1B-3A5F8\")"),
    py::function<"set_device_name(device_id, name)", &device_rows::set_device_name>("Set device name"),
    py::function<"get_device_name(device_id)", &device_rows::get_device_name>("Get device name"),
};

inline constexpr std::array kDeviceNameCheckFunctions{
    py::pure_function<"is_tolvo_device(name)", &device_rows::is_tolvo_device>(
        "Check if the given device name matches standard or development Tolvo EEG devices."),
};

inline constexpr std::array kLossStatsFunctions{
    py::function<"get_eeg_loss_stats(device_id)",
                 &device_rows::get_stream_loss_stats<model::SensorStream::Eeg>>("Get EEG loss statistics"),
    py::function<"reset_eeg_loss_stats(device_id)",
                 &device_rows::reset_stream_loss_stats<model::SensorStream::Eeg>>(
        "Reset EEG loss statistics"),
    py::function<"get_imu_loss_stats(device_id)",
                 &device_rows::get_stream_loss_stats<model::SensorStream::Imu>>("Get IMU loss statistics"),
    py::function<"reset_imu_loss_stats(device_id)",
                 &device_rows::reset_stream_loss_stats<model::SensorStream::Imu>>(
        "Reset IMU loss statistics"),
    py::function<"get_ppg_loss_stats(device_id)",
                 &device_rows::get_stream_loss_stats<model::SensorStream::Ppg>>("Get PPG loss statistics"),
    py::function<"reset_ppg_loss_stats(device_id)",
                 &device_rows::reset_stream_loss_stats<model::SensorStream::Ppg>>(
        "Reset PPG loss statistics"),
};

}  // namespace tolvo_sdk::python
