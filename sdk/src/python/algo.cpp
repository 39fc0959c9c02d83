/*
 * Python entry points that forward to the process-wide algorithm engine. They release the
 * interpreter lock around engine calls, then raise ValueError on failure or return None. Small
 * builders pack callback values into Python tuples.
 */
#include "python/algo.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algo/engine.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil_release_holding_records.hpp"
#include "wiring/algorithm_routes.hpp"
#include "wiring/algorithm_sinks.hpp"

namespace tolvo_sdk::python::algo_rows {

// Every function below that takes the engine's lock lets go of the interpreter lock first:
// a listener thread may hold the engine's lock while it waits to call into Python.

void algo_initialize() {
    py::GilReleaseHoldingRecords released;
    wiring::algo_initialize();
}

void algo_shutdown() {
    py::GilReleaseHoldingRecords released;
    wiring::algo_shutdown();
}

py::Ref load_emotion_model(std::string path) {
    // Starts as success and is declared outside the released block. That way the error is raised
    // only after the interpreter lock is held again.
    core::Status<algo::EmotionModelError> loaded = core::Unit{};
    {
        py::GilReleaseHoldingRecords released;
        loaded = algo::algo_engine().load_emotion_model(path);
    }
    // The engine error's text becomes the ValueError message.
    if (!loaded) return py::Ref::steal(py::raise(PyExc_ValueError, loaded.error().to_string()));
    return py::none();
}

bool is_emotion_available() {
    py::GilReleaseHoldingRecords released;
    return algo::algo_engine().emotion_available();
}

void eeg_engine_feed_data(std::string device_id, std::vector<float> eeg_voltages, std::uint64_t num_channels,
                          std::optional<std::vector<LeadoffImpedance>> channel_status,
                          std::uint32_t sample_rate, std::uint32_t seq_num, std::uint32_t timestamp_ms,
                          std::uint32_t filter) {
    // Arguments are already C++ values, so the record is built before the lock is released.
    model::EegRecord packet;
    packet.seq_num = seq_num;
    packet.timestamp_ms = timestamp_ms;
    packet.sample_rate_hz = sample_rate;
    packet.filter = filter;
    packet.eeg_voltages = std::move(eeg_voltages);
    if (channel_status)
        for (const auto& [status] : *channel_status) packet.channel_status.push_back(status);
    py::GilReleaseHoldingRecords released;
    algo::algo_engine().feed_eeg_packet(device_id, wiring::engine_packet(packet),
                                        static_cast<std::size_t>(num_channels));
}

py::Ref eeg_engine_feed_emotion_window(std::string device_id, std::vector<float> eeg_window) {
    // Wrong sizes are rejected before the engine sees the window, while the lock is still held.
    if (eeg_window.size() != algo::kEmotionWindowValues)
        return py::Ref::steal(
            py::raise(PyExc_ValueError, fmt::format("expected {} channel-major Emotion samples, got {}",
                                                    algo::kEmotionWindowValues, eeg_window.size())));
    {
        py::GilReleaseHoldingRecords released;
        algo::algo_engine().feed_emotion_window(device_id, algo::EmotionWindowView(eeg_window));
    }
    return py::none();
}

py::Ref set_meditation_filter_mode(std::uint32_t mode) {
    // Unknown numbers raise before the engine is touched.
    const auto filter_mode = algo::meditation_filter_mode_from_number(mode);
    if (!filter_mode)
        return py::Ref::steal(
            py::raise(PyExc_ValueError, fmt::format("invalid meditation filter mode: {}", mode)));
    {
        py::GilReleaseHoldingRecords released;
        algo::algo_engine().set_meditation_filter_mode(*filter_mode);
    }
    return py::none();
}

py::Ref set_meditation_smoothing_window(std::uint64_t size) {
    core::Status<std::string> set = core::Unit{};
    {
        py::GilReleaseHoldingRecords released;
        // The engine judges the size; its error text becomes the ValueError.
        set = algo::algo_engine().set_meditation_smoothing_window(size);
    }
    if (!set) return py::Ref::steal(py::raise(PyExc_ValueError, set.error()));
    return py::none();
}

py::Ref meditation_arguments(const std::string& device_id, float meditation, float calmness,
                             float awareness) {
    // Tuple order follows the callback signature: device id, then the values.
    return py::to_python_tuple(device_id, meditation, calmness, awareness);
}
py::Ref emotion_arguments(const std::string& device_id, float valence, float arousal) {
    return py::to_python_tuple(device_id, valence, arousal);
}
py::Ref emotion_quality_arguments(const std::string& device_id, std::uint32_t reason_mask,
                                  std::uint32_t consecutive_rejections, bool unavailable) {
    return py::to_python_tuple(device_id, reason_mask, consecutive_rejections, unavailable);
}
py::Ref score_arguments(const std::string& device_id, float score) {
    return py::to_python_tuple(device_id, score);
}

}  // namespace tolvo_sdk::python::algo_rows
