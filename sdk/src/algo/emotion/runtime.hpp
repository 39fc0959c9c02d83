#pragma once
// The emotion runtime: turns each device's emotion windows into valence and arousal
// (0 to 100, the median of the device's last five accepted windows) or into a
// quality-control rejection. Not thread-safe: the algorithm engine calls it under its lock
// and delivers the outcome after releasing it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "algo/emotion/features.hpp"
#include "algo/emotion/history.hpp"
#include "algo/emotion/model.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

// For the emotion callback: (device id, valence, arousal).
struct EmotionEstimate {
    float valence;
    float arousal;
};

// For the emotion-quality callback: (device id, reason mask, consecutive rejections, unavailable).
struct EmotionRejection {
    std::uint32_t reason_mask;
    std::uint32_t consecutive_rejections;
    bool unavailable;  // three or more in a row: the device's history was dropped
};

using EmotionOutcome = std::variant<EmotionEstimate, EmotionRejection>;

struct EmotionDeviceState {
    EmotionHistory history;
    std::uint32_t consecutive_rejections = 0;
};

using EmotionModelInputs = std::array<float, kEmotionFeatureCount>;

// The features as the forests take them: 32 bits, a NaN replaced by its imputer median.
// A value too large for 32 bits (or infinite) is the InfiniteFeature error.
core::Result<EmotionModelInputs, EmotionModelError> emotion_model_inputs(
    const EmotionFeatures& features, const std::array<float, kEmotionFeatureCount>& medians);

class EmotionRuntime {
public:
    static constexpr std::uint32_t kUnavailableAfter = 3;

    // A runtime over a version 2 model; a model without QC parameters is MissingQc.
    static core::Result<EmotionRuntime, EmotionModelError> create(EmotionForestModel model);

    // One channel-major window of a device: an estimate, a rejection, or nothing when the
    // forests fail (logged; the device's state is left as it was).
    std::optional<EmotionOutcome> process_emotion_window(std::string_view device_id,
                                                         EmotionWindowView window);

    // The device's state; null before its first window.
    const EmotionDeviceState* device_state(std::string_view device_id) const;

private:
    EmotionRuntime(const EmotionQcParams& qc, const std::array<float, kEmotionFeatureCount>& medians,
                   EmotionForest valence, EmotionForest arousal);

    core::Result<EmotionPair, EmotionModelError> infer(const EmotionFeatures& features) const;

    EmotionQcParams qc_;
    std::array<float, kEmotionFeatureCount> imputer_medians_;
    EmotionForest valence_;
    EmotionForest arousal_;
    EmotionFeatureExtractor extractor_;
    std::map<std::string, EmotionDeviceState, std::less<>> devices_;
};

// Reads the model file at `path` and builds a runtime from it: the Io error, any error of
// the file, or MissingQc for a version 1 model.
core::Result<EmotionRuntime, EmotionModelError> load_emotion_runtime(const std::string& path);

}  // namespace tolvo_sdk::algo
