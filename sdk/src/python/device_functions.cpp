#include "python/device_functions.hpp"

#include <optional>
#include <string>

#include "model/device.hpp"
#include "model/device_loss_stats.hpp"
#include "model/device_names.hpp"
#include "python/py/gil_release_holding_records.hpp"

namespace tolvo_sdk::python::device_rows {

// None of our locks is waited for with the interpreter lock held: each function lets go of
// it once its arguments are converted.

void set_device_name(std::string device_id, std::string name) {
    py::GilReleaseHoldingRecords released;
    model::store_device_name(device_id, std::move(name));
}

std::optional<std::string> get_device_name(std::string device_id) {
    py::GilReleaseHoldingRecords released;
    return model::device_name(device_id);
}

std::string get_device_short_name(std::string device_id) {
    py::GilReleaseHoldingRecords released;
    return model::device_short_name(device_id);
}

bool is_tolvo_device(std::optional<std::string> name) {
    return name && model::is_tolvo_device_name(*name);
}

namespace {

constexpr double kPercent = 100.0;

}  // namespace

py::Ref get_loss_stats(std::string device_id, model::SensorStream stream) {
    model::LossStats stats;
    {
        py::GilReleaseHoldingRecords released;
        stats = model::device_loss_stats(device_id, stream);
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

void reset_loss_stats(std::string device_id, model::SensorStream stream) {
    py::GilReleaseHoldingRecords released;
    model::reset_device_loss_stats(device_id, stream);
}

}  // namespace tolvo_sdk::python::device_rows
