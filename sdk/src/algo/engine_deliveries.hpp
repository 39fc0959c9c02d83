#pragma once
// Results gathered under the engine's lock, for one call or for a stretch of the intake's
// inputs, and handed to the application's callbacks after it is released, in the order
// computed: for each packet its meditation result, then each emotion window's outcome in
// window order; for each RR report its stress score.

#include <string>
#include <variant>
#include <vector>

#include "algo/emotion/runtime.hpp"
#include "algo/meditation/meditation.hpp"

namespace tolvo_sdk::algo {

class EngineDeliveries {
public:
    void add_meditation(const std::string& device_id, const MeditationScores& scores);
    void add_emotion(const std::string& device_id, const EmotionOutcome& outcome);
    void add_stress(const std::string& device_id, float score);

    bool empty() const { return results_.empty(); }

    // Calls the slots' callables in order, as one callback run, and empties the list. The
    // caller must hold no lock of ours.
    void deliver();

private:
    struct StressScore {
        float score;
    };
    struct Result {
        std::string device_id;
        std::variant<MeditationScores, EmotionEstimate, EmotionRejection, StressScore> value;
    };
    std::vector<Result> results_;
};

}  // namespace tolvo_sdk::algo
