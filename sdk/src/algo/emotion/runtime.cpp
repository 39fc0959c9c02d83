/*
 * Turns a device's window into a valence and arousal estimate or a rejection. Features are
 * extracted and checked for quality first, and the device's state is created the first time it is
 * seen. A rejection raises the device's counter and drops its history once the counter reaches
 * kUnavailableAfter. An accepted window is converted to float inputs, passed through both forests,
 * and pushed into the history, whose median gives the estimate. load_emotion_runtime chains the
 * file read, the model parse and create.
 */
#include "algo/emotion/runtime.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "algo/emotion/quality.hpp"
#include "core/log.hpp"

namespace tolvo_sdk::algo {
namespace {

constinit core::Logger log{"tolvo_sdk::algo::engine"};

// Converting a double beyond the float range is undefined in C++; IEEE rounding would give
// the largest float up to half a unit past it, and infinity from there on.
constexpr double kFloatMax = std::numeric_limits<float>::max();
// Half a unit in the last place of the largest float (whose unit is 2^104). A value exactly there
// rounds to even, which is infinity, so the bound below is strict.
constexpr double kFloatOverflow = kFloatMax + 0x1p103;

}  // namespace

core::Result<EmotionModelInputs, EmotionModelError> emotion_model_inputs(
    const EmotionFeatures& features, const std::array<float, kEmotionFeatureCount>& medians) {
    EmotionModelInputs inputs;
    for (std::size_t i = 0; i < kEmotionFeatureCount; ++i) {
        const double value = features[i];
        constexpr float kMax = std::numeric_limits<float>::max();
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        // NaN must be handled first: every comparison below is false for it, so it would otherwise
        // reach the error.
        if (std::isnan(value)) {
            inputs[i] = medians[i];
        } else if (std::fabs(value) <= kFloatMax) {
            inputs[i] = static_cast<float>(value);
        } else if (std::fabs(value) < kFloatOverflow) {
            // Values just past the float range are clamped to the largest float of their sign.
            inputs[i] = value > 0 ? kMax : -kMax;
        } else {
            // The error carries the feature index and an infinity with the value's sign.
            return core::Err{
                EmotionModelError{EmotionModelError::InfiniteFeature{i, value > 0 ? kInfinity : -kInfinity}}};
        }
    }
    return inputs;
}

core::Result<EmotionRuntime, EmotionModelError> EmotionRuntime::create(EmotionForestModel model) {
    if (!model.qc) return core::Err{EmotionModelError{EmotionModelError::MissingQc{}}};
    return EmotionRuntime(*model.qc, model.imputer_medians, std::move(model.valence),
                          std::move(model.arousal));
}

EmotionRuntime::EmotionRuntime(const EmotionQcParams& qc,
                               const std::array<float, kEmotionFeatureCount>& medians, EmotionForest valence,
                               EmotionForest arousal)
    : qc_(qc), imputer_medians_(medians), valence_(std::move(valence)), arousal_(std::move(arousal)) {}

// Stops at the first error; arousal is not predicted if valence fails.
core::Result<EmotionPair, EmotionModelError> EmotionRuntime::infer(const EmotionFeatures& features) const {
    auto inputs = emotion_model_inputs(features, imputer_medians_);
    if (!inputs) return core::Err{std::move(inputs).error()};
    auto valence = predict_forest(valence_, *inputs);
    if (!valence) return core::Err{std::move(valence).error()};
    auto arousal = predict_forest(arousal_, *inputs);
    if (!arousal) return core::Err{std::move(arousal).error()};
    return EmotionPair{*valence, *arousal};
}

std::optional<EmotionOutcome> EmotionRuntime::process_emotion_window(std::string_view device_id,
                                                                     EmotionWindowView window) {
    // One extractor serves every device, so features are extracted before the device is looked up.
    const auto features = extractor_.extract(window);
    const auto mask = emotion_quality_mask(features, qc_);

    auto device = devices_.find(device_id);
    // std::less<> lets find take the string_view; a std::string key is built only for a new
    // device.
    if (device == devices_.end())
        device = devices_.emplace(std::string(device_id), EmotionDeviceState{}).first;
    auto& state = device->second;

    if (mask != 0) {
        // The counter saturates at the uint32 maximum instead of wrapping to 0.
        if (state.consecutive_rejections < std::numeric_limits<std::uint32_t>::max())
            ++state.consecutive_rejections;
        const bool unavailable = state.consecutive_rejections >= kUnavailableAfter;
        // From the third rejection in a row onward, each rejection clears the history again.
        if (unavailable) state.history.clear();
        log.warn("Emotion QC rejected '{}': {} (mask=0x{:02x}, consecutive={}, unavailable={})", device_id,
                 emotion_reason_names(mask), mask, state.consecutive_rejections, unavailable);
        return EmotionRejection{mask, state.consecutive_rejections, unavailable};
    }

    auto outputs = infer(features);
    // A failed inference leaves both the counter and the history untouched.
    if (!outputs) {
        log.warn("Emotion inference failed for '{}': {}", device_id, outputs.error());
        return std::nullopt;
    }
    state.consecutive_rejections = 0;
    state.history.push(*outputs);
    const auto median = state.history.median();
    // Scales the median pair by 100: a median valence of 0.62 becomes 62.
    const EmotionEstimate estimate{median.valence * 100.0f, median.arousal * 100.0f};
    log.debug("Emotion accepted '{}': valence={:.2f}, arousal={:.2f}", device_id, estimate.valence,
              estimate.arousal);
    return estimate;
}

// Adding other devices does not invalidate the pointer, because std::map keeps its nodes in place.
const EmotionDeviceState* EmotionRuntime::device_state(std::string_view device_id) const {
    const auto device = devices_.find(device_id);
    return device == devices_.end() ? nullptr : &device->second;
}

core::Result<EmotionRuntime, EmotionModelError> load_emotion_runtime(const std::string& path) {
    auto bytes = read_emotion_model_file(path);
    if (!bytes) return core::Err{std::move(bytes).error()};
    auto model = load_emotion_forest(*bytes);
    if (!model) return core::Err{std::move(model).error()};
    return EmotionRuntime::create(std::move(model).value());
}

}  // namespace tolvo_sdk::algo
