#include "algo/engine_deliveries.hpp"

#include <utility>

#include "algo/algo_callbacks.hpp"
#include "core/callback_run.hpp"

namespace tolvo_sdk::algo {

void EngineDeliveries::add_meditation(const std::string& device_id, const MeditationScores& scores) {
    results_.push_back({device_id, scores});
}

void EngineDeliveries::add_emotion(const std::string& device_id, const EmotionOutcome& outcome) {
    std::visit([&](const auto& value) { results_.push_back({device_id, value}); }, outcome);
}

void EngineDeliveries::add_stress(const std::string& device_id, float score) {
    results_.push_back({device_id, StressScore{score}});
}

void EngineDeliveries::deliver() {
    if (results_.empty()) return;
    // Taken out first, so a callback that throws leaves nothing to be delivered twice.
    const auto results = std::exchange(results_, {});
    const auto& slots = algo_callback_slots();
    const core::CallbackRun run;
    for (const auto& result : results) {
        const auto& id = result.device_id;
        // Each result takes its slot's callable when its turn comes, so one that an
        // earlier callback replaced goes to the new callable.
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, MeditationScores>)
                    slots.meditation.run(id, value.meditation, value.calmness, value.awareness);
                else if constexpr (std::is_same_v<Value, EmotionEstimate>)
                    slots.emotion.run(id, value.valence, value.arousal);
                else if constexpr (std::is_same_v<Value, EmotionRejection>)
                    slots.emotion_quality.run(id, value.reason_mask, value.consecutive_rejections,
                                              value.unavailable);
                else
                    slots.stress.run(id, value.score);
            },
            result.value);
    }
}

}  // namespace tolvo_sdk::algo
