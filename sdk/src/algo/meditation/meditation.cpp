/*
 * Runs one meditation inference: the preprocessor turns a device's rings into model input, the
 * predictor yields outputs, and the first two are limited, scaled and pushed through that device's
 * smoothers. Smoothers are created lazily with the current window. build_meditation_smoothers
 * replaces that window and drops every device's history.
 */
#include "algo/meditation/meditation.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace tolvo_sdk::algo {

MeditationSmoothers::MeditationSmoothers(SmoothingWindow window) : calmness_(window), awareness_(window) {}

MeditationScores MeditationSmoothers::push(float calmness, float awareness) {
    const float smoothed_calmness = calmness_.push(calmness);
    const float smoothed_awareness = awareness_.push(awareness);
    // For example, smoothed calmness 50 and awareness 100 give 40 + 20 = 60; each product is
    // rounded to float before the sum.
    const float calmness_part = 0.8f * smoothed_calmness;
    const float awareness_part = 0.2f * smoothed_awareness;
    return {calmness_part + awareness_part, smoothed_calmness, smoothed_awareness};
}

// For example, 0.37 gives 37, -0.2 gives 0 and 1.5 gives 100.
float model_output_score(float output) {
    // Plain comparisons: a NaN output fails both and stays NaN, where std::fmax would make
    // it 0.
    float limited = output;
    if (limited < 0.0f) limited = 0.0f;
    if (limited > 1.0f) limited = 1.0f;
    return limited * 100.0f;
}

MeditationEstimator::MeditationEstimator(std::unique_ptr<Predictor> predictor, SmoothingWindow window,
                                         MeditationFilterMode mode)
    : predictor_(std::move(predictor)), mode_(mode), window_(window) {
    // Checked here so that infer() can call predictor_ without testing it.
    if (!predictor_) throw std::invalid_argument("meditation estimator needs a predictor");
}

core::Status<std::string> MeditationEstimator::build_meditation_smoothers(std::uint64_t window) {
    auto valid = validate_smoothing_window(window);
    if (!valid) return core::Err{std::move(valid).error()};
    window_ = *valid;
    // Devices get new smoothers with the new window at their next inference, through
    // smoothers_for.
    smoothers_.clear();
    return core::Unit{};
}

core::Result<MeditationScores, std::string> MeditationEstimator::infer(std::string_view device_id,
                                                                       const MeditationRings& rings,
                                                                       std::size_t write_index) {
    auto input = preprocessor_.prepare(rings, write_index, mode_);
    if (!input) return core::Err{std::move(input).error()};
    auto outputs = predictor_->run(*input);
    if (!outputs) return core::Err{std::move(outputs).error()};
    // Checked before indexing [0] and [1]; outputs beyond the second are ignored.
    if (outputs->size() < 2)
        return core::Err{fmt::format("meditation model output too short: {}", outputs->size())};
    const float calmness = model_output_score((*outputs)[0]);
    const float awareness = model_output_score((*outputs)[1]);
    return smoothers_for(device_id).push(calmness, awareness);
}

MeditationSmoothers& MeditationEstimator::smoothers_for(std::string_view device_id) {
    // The lookup takes a string_view without building a string, because TextHash is transparent
    // and equal_to<> compares mixed types; a string is allocated only when a new device is
    // inserted.
    if (auto found = smoothers_.find(device_id); found != smoothers_.end()) return found->second;
    return smoothers_.try_emplace(std::string(device_id), window_).first->second;
}

}  // namespace tolvo_sdk::algo
