#include "python/device_functions.hpp"

#include <optional>
#include <string>

#include "model/device.hpp"
#include "model/device_loss_stats.hpp"
#include "model/device_names.hpp"
#include "python/py/released_gil.hpp"

namespace tolvo_sdk::python {
namespace {

// None of our locks is waited for with the interpreter lock held: each function lets go of
// it once its arguments are converted.

void set_device_name(std::string device_id, std::string name) {
    py::ReleasedGil released;
    model::store_device_name(device_id, std::move(name));
}

std::optional<std::string> get_device_name(std::string device_id) {
    py::ReleasedGil released;
    return model::device_name(device_id);
}

std::string get_device_short_name(std::string device_id) {
    py::ReleasedGil released;
    return model::device_short_name(device_id);
}

bool is_tolvo_device(std::optional<std::string> name) {
    return name && model::is_tolvo_device_name(*name);
}

constexpr double kPercent = 100.0;

template <model::SensorStream Stream>
py::Ref get_loss_stats(std::string device_id) {
    model::LossStats stats;
    {
        py::ReleasedGil released;
        stats = model::device_loss_stats(device_id, Stream);
    }
    auto dict = py::Ref::steal(PyDict_New());
    if (!dict) return dict;
    const std::pair<const char*, py::Ref> items[] = {
        {"total_received", py::to_python(stats.total_received)},
        {"total_lost", py::to_python(stats.total_lost)},
        {"loss_rate", py::to_python(kPercent * stats.loss_rate)},
    };
    for (const auto& [key, value] : items)
        if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return py::Ref{};
    return dict;
}

template <model::SensorStream Stream>
void reset_loss_stats(std::string device_id) {
    py::ReleasedGil released;
    model::reset_device_loss_stats(device_id, Stream);
}

using model::SensorStream;

const py::FunctionEntry kDeviceNameFunctions[] = {
    py::function<"get_device_short_name(device_id)", &get_device_short_name>(
        "Get device short name (e.g., \"3A5F8\" from \"TL1B-3A5F8\")"),
    py::function<"set_device_name(device_id, name)", &set_device_name>("Set device name"),
    py::function<"get_device_name(device_id)", &get_device_name>("Get device name"),
    py::pure_function<"is_tolvo_device(name)", &is_tolvo_device>(
        "Check if the given device name matches standard or development Tolvo EEG devices."),
};

const py::FunctionEntry kLossStatsFunctions[] = {
    py::function<"get_eeg_loss_stats(device_id)", &get_loss_stats<SensorStream::Eeg>>(
        "Get EEG loss statistics"),
    py::function<"reset_eeg_loss_stats(device_id)", &reset_loss_stats<SensorStream::Eeg>>(
        "Reset EEG loss statistics"),
    py::function<"get_imu_loss_stats(device_id)", &get_loss_stats<SensorStream::Imu>>(
        "Get IMU loss statistics"),
    py::function<"reset_imu_loss_stats(device_id)", &reset_loss_stats<SensorStream::Imu>>(
        "Reset IMU loss statistics"),
    py::function<"get_ppg_loss_stats(device_id)", &get_loss_stats<SensorStream::Ppg>>(
        "Get PPG loss statistics"),
    py::function<"reset_ppg_loss_stats(device_id)", &reset_loss_stats<SensorStream::Ppg>>(
        "Reset PPG loss statistics"),
};

}  // namespace

std::span<const py::FunctionEntry> device_name_function_entries() {
    return kDeviceNameFunctions;
}

std::span<const py::FunctionEntry> loss_stats_function_entries() {
    return kLossStatsFunctions;
}

}  // namespace tolvo_sdk::python
