/*
 * Declares the Python entry points for the algorithm engine and publishes them in two tables of
 * py::function entries. Each entry pairs a signature text, a C++ function and help text. The five
 * CallbackKind constants pair a callback name with the builder that packs its arguments.
 * set_algorithm_callback is instantiated once per setter, joining an engine setter to one kind.
 */
#pragma once
// The algorithm functions and the setters of the five algorithm callbacks. The published
// order places set_meditation_filter_mode among the stream callback setters, apart from
// the rest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/algo_callbacks.hpp"
#include "python/algo_status_tuple.hpp"
#include "python/callbacks.hpp"
#include "python/py/function.hpp"

namespace tolvo_sdk::python {
namespace algo_rows {

void algo_initialize();
void algo_shutdown();
// Returns None on success; a load failure raises ValueError.
py::Ref load_emotion_model(std::string path);
bool is_emotion_available();
void eeg_engine_feed_data(std::string device_id, std::vector<float> eeg_voltages, std::uint64_t num_channels,
                          std::optional<std::vector<LeadoffImpedance>> channel_status,
                          std::uint32_t sample_rate, std::uint32_t seq_num, std::uint32_t timestamp_ms,
                          std::uint32_t filter);
// Raises ValueError unless the window holds exactly kEmotionWindowValues values.
py::Ref eeg_engine_feed_emotion_window(std::string device_id, std::vector<float> eeg_window);
py::Ref set_meditation_filter_mode(std::uint32_t mode);
// The size is passed to the engine unchecked, and its error text is raised.
py::Ref set_meditation_smoothing_window(std::uint64_t size);

py::Ref meditation_arguments(const std::string& device_id, float meditation, float calmness, float awareness);
py::Ref emotion_arguments(const std::string& device_id, float valence, float arousal);
py::Ref emotion_quality_arguments(const std::string& device_id, std::uint32_t reason_mask,
                                  std::uint32_t consecutive_rejections, bool unavailable);
py::Ref score_arguments(const std::string& device_id, float score);

// Meditation passes three scores, so its builder makes a four-item tuple with the device id.
inline constexpr CallbackKind<void(const std::string&, float, float, float)> kMeditation{
    "meditation_callback", &meditation_arguments};
inline constexpr CallbackKind<void(const std::string&, float, float)> kEmotion{"emotion_callback",
                                                                               &emotion_arguments};
inline constexpr CallbackKind<void(const std::string&, std::uint32_t, std::uint32_t, bool)> kEmotionQuality{
    "emotion_quality_callback", &emotion_quality_arguments};
// Stress and attention both pass one score and share score_arguments.
inline constexpr CallbackKind<void(const std::string&, float)> kStress{"stress_callback", &score_arguments};
inline constexpr CallbackKind<void(const std::string&, float)> kAttention{"attention_callback",
                                                                          &score_arguments};

// None stores a callable that does nothing, so the slot counts as set.
template <auto SetSlot, const auto& Kind>
void set_algorithm_callback(py::SharedCallable callable) {
    if (!callable) {
        SetSlot([](auto&&...) {});
        return;
    }
    // A real callable is paired with its kind, the name and tuple builder for these arguments.
    SetSlot(PythonCallback{Kind, std::move(callable)});
}

// Help text published with algo_initialize.
inline constexpr std::string_view kInitializeHelp =
    "Initialize the algo engine (loads EEG models and enables HRV stress).\n\n"
    "Call once before setting algo callbacks. Safe to call multiple times.\n\n"
    "# Example\n\n"
    "```python\n"
    "tolvo_sdk.algo_initialize()\n"
    "```";

inline constexpr std::string_view kFeedDataHelp =
    "Feed raw multi-channel EEG data to the algo engine.\n\n"
    "The engine accumulates a 1280-sample window per channel,\n"
    "then runs all loaded ML models and fires registered callbacks.\n\n"
    "# Arguments\n\n"
    "* `device_id` - Device identifier string\n"
    "* `eeg_voltages` - Flat list of interleaved EEG voltages in µV (total length = num_channels × samples "
    "per packet)\n"
    "* `num_channels` - Number of EEG channels (7 recommended for meditation inference)\n"
    "* `channel_status` - Optional list of (leadoff: bool, impedance: float) tuples, one per channel, or "
    "None\n"
    "* `sample_rate` - Sample rate in Hz (256 required for meditation inference)\n"
    "* `seq_num` - Packet sequence number\n"
    "* `timestamp_ms` - Device-side timestamp in milliseconds\n"
    "* `filter` - Filter setting (0 = no filter)\n\n"
    "# Example\n\n"
    "```python\n"
    "import math\n"
    "import tolvo_sdk\n\n"
    "tolvo_sdk.algo_initialize()\n"
    "tolvo_sdk.set_attention_callback(lambda device_id, attention: print(device_id, attention))\n"
    "voltages = [10.0 * math.sin(2 * math.pi * 10 * i / 256) for i in range(224)]\n"
    "tolvo_sdk.eeg_engine_feed_data(\"device\", voltages, num_channels=7, channel_status=None,\n"
    "                               sample_rate=256, seq_num=0, timestamp_ms=0, filter=0)\n"
    "```";

}  // namespace algo_rows

// A one-entry table kept apart from kAlgoFunctions.
inline constexpr std::array kMeditationFilterFunctions{
    py::function<"set_meditation_filter_mode(mode)", &algo_rows::set_meditation_filter_mode>(
        "Set meditation preprocessing mode.\n\n"
        "Modes: 0 = disabled, 1 = Vimbel causal Butterworth (default),\n"
        "2 = zero-phase Butterworth SOS (`sosfiltfilt`)."),
};

// Each set_* entry instantiates set_algorithm_callback with the engine's setter and the matching
// kind.
inline constexpr std::array kAlgoFunctions{
    py::function<"algo_initialize()", &algo_rows::algo_initialize>(algo_rows::kInitializeHelp),
    py::function<"algo_shutdown()", &algo_rows::algo_shutdown>(
        "Shut down EEG algo engine, releasing model resources."),
    py::function<"load_emotion_model(path)", &algo_rows::load_emotion_model>(
        "Load or replace the current 5-channel AM/REF Emotion V2 model."),
    py::function<"is_emotion_available()", &algo_rows::is_emotion_available>(
        "Return whether a compatible Emotion V2 model is loaded."),
    py::function<
        "set_attention_callback(callback)",
        &algo_rows::set_algorithm_callback<&algo::algo_set_attention_callback, algo_rows::kAttention>>(
        "Set attention callback."),
    py::function<
        "set_meditation_callback(callback)",
        &algo_rows::set_algorithm_callback<&algo::algo_set_meditation_callback, algo_rows::kMeditation>>(
        "Set meditation callback (meditation + calmness + awareness)."),
    py::function<"set_meditation_smoothing_window(size)", &algo_rows::set_meditation_smoothing_window>(
        "Set the meditation output moving-average window size.\n\n"
        "The default is 10 inference results. Since meditation inference runs once\n"
        "per second, values such as 10 and 20 correspond to roughly 10 and 20\n"
        "seconds. Changing the size clears the previous smoothing history."),
    py::function<"set_emotion_callback(callback)",
                 &algo_rows::set_algorithm_callback<&algo::algo_set_emotion_callback, algo_rows::kEmotion>>(
        "Set emotion callback."),
    py::function<"set_emotion_quality_callback(callback)",
                 &algo_rows::set_algorithm_callback<&algo::algo_set_emotion_quality_callback,
                                                    algo_rows::kEmotionQuality>>(
        "Set Emotion QC rejection callback."),
    py::function<"set_stress_callback(callback)",
                 &algo_rows::set_algorithm_callback<&algo::algo_set_stress_callback, algo_rows::kStress>>(
        "Set HRV-based stress callback."),
    py::function<"eeg_engine_feed_data(device_id, eeg_voltages, num_channels, channel_status, sample_rate, "
                 "seq_num, timestamp_ms, filter)",
                 &algo_rows::eeg_engine_feed_data>(algo_rows::kFeedDataHelp),
    py::function<"eeg_engine_feed_emotion_window(device_id, eeg_window)",
                 &algo_rows::eeg_engine_feed_emotion_window>(
        "Feed one channel-major 5-channel, 1536-sample window to Emotion V2."),
};

}  // namespace tolvo_sdk::python
