#pragma once
// The meditation estimator: three EEG channels through the embedded model, each of its two
// outputs limited, scaled to 0..100 and smoothed per device, then blended.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "algo/meditation/preprocess.hpp"
#include "algo/meditation/moving_avg.hpp"
#include "algo/interpreter/predictor.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

struct MeditationScores {
    float meditation;
    float calmness;
    float awareness;
};

// One device's history: a moving average for each model output, and their blend.
class MeditationSmoothers {
public:
    explicit MeditationSmoothers(SmoothingWindow window = {});

    // Smooths one pair of scaled outputs; meditation = 0.8 * calmness + 0.2 * awareness in
    // 32-bit arithmetic.
    MeditationScores push(float calmness, float awareness);

    SmoothingWindow window() const { return calmness_.window(); }

private:
    MovingAverage calmness_;
    MovingAverage awareness_;
};

// A model output limited to 0..1 and scaled to 0..100, in 32-bit arithmetic; NaN stays NaN.
float model_output_score(float output);

class MeditationEstimator {
public:
    // std::invalid_argument for a null predictor.
    explicit MeditationEstimator(std::unique_ptr<Predictor> predictor, SmoothingWindow window = {},
                                 MeditationFilterMode mode = MeditationFilterMode::Vimbel);

    MeditationFilterMode filter_mode() const { return mode_; }
    // Takes effect at the next inference: filtering keeps no state between inferences.
    void set_filter_mode(MeditationFilterMode mode) { mode_ = mode; }

    SmoothingWindow smoothing_window() const { return window_; }
    // Validates `window`; when valid, every device's smoothers start again, empty, with that
    // window (even the same one). An invalid window changes nothing; the error is the
    // validation text.
    core::Status<std::string> build_meditation_smoothers(std::uint64_t window);

    // One inference over a device's rings (see MeditationPreprocessor::prepare). The
    // device's smoothers are updated only when it succeeds; a device's first success
    // creates them. The error is the back end's text or the output-length text.
    core::Result<MeditationScores, std::string> infer(std::string_view device_id,
                                                      const MeditationRings& rings, std::size_t write_index);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    MeditationSmoothers& smoothers_for(std::string_view device_id);

    std::unique_ptr<Predictor> predictor_;
    MeditationFilterMode mode_;
    SmoothingWindow window_;
    MeditationPreprocessor preprocessor_;
    std::unordered_map<std::string, MeditationSmoothers, TextHash, std::equal_to<>> smoothers_;
};

}  // namespace tolvo_sdk::algo
