#include "algo/stress/stress.hpp"

#include <algorithm>
#include <cmath>

namespace tolvo_sdk::algo {
namespace {

constexpr float kMinIntervalMs = 400.0f;
constexpr float kMaxIntervalMs = 1500.0f;
constexpr std::uint32_t kReferenceLength = 5;
constexpr float kMaxJumpMs = 150.0f;

constexpr float kScoreScale = 118.0f;
constexpr float kScoreRate = 0.045f;
constexpr float kScoreKneeMs = 20.0f;
constexpr float kScoreOffset = 18.0f;

constexpr float kMinScore = 0.0f;
constexpr float kMaxScore = 100.0f;
constexpr float kMeditationMidpoint = 50.0f;
constexpr float kMeditationWeight = 0.6f;

float clamp_score(float score) {
    score = std::max(score, kMinScore);
    return std::min(score, kMaxScore);
}

}  // namespace

std::optional<float> HrvStressEstimator::process_rr_intervals(std::span<const std::uint32_t> rr_intervals_ms,
                                                              std::uint32_t confidence) {
    if (confidence < min_confidence_) return std::nullopt;
    std::optional<float> last_score;
    for (const std::uint32_t rr : rr_intervals_ms) {
        const auto x = static_cast<float>(rr);
        // Out-of-range values are artefacts, not a change of rhythm: they neither join
        // nor break a run of jumps.
        if (x < kMinIntervalMs || x > kMaxIntervalMs) continue;
        if (held() >= kReferenceLength && std::fabs(x - recent_mean()) > kMaxJumpMs) {
            jump_run_[jump_run_length_++] = x;
            if (jump_run_length_ == kJumpRunBeforeRestart) restart_from_jump_run();
            continue;
        }
        if (const auto score = accept(x)) last_score = score;
    }
    return last_score;
}

std::optional<float> HrvStressEstimator::accept(float interval_ms) {
    jump_run_ = {};
    jump_run_length_ = 0;
    ring_.push_value(interval_ms);
    if (!ring_.full()) return std::nullopt;
    return score();
}

float HrvStressEstimator::recent_mean() const {
    float sum = 0.0f;
    for (std::uint32_t k = 1; k <= kReferenceLength; ++k) sum += ring_.latest(0, k);
    return sum / static_cast<float>(kReferenceLength);
}

float HrvStressEstimator::score() const {
    float sum = 0.0f;
    // In storage order: the order of the additions is part of the result.
    const auto intervals = ring_.channel(0);
    for (const float entry : intervals) sum += entry;
    const float mean = sum / static_cast<float>(kRingLength);
    float squares = 0.0f;
    for (const float entry : intervals) {
        const float deviation = entry - mean;
        squares += deviation * deviation;
    }
    const float sdnn = std::sqrt(squares / static_cast<float>(kRingLength - 1));
    return clamp_score(kScoreScale * std::exp(kScoreRate * (kScoreKneeMs - sdnn)) - kScoreOffset);
}

void HrvStressEstimator::restart_from_jump_run() {
    ring_ = {};
    for (const float interval : jump_run_) ring_.push_value(interval);
    jump_run_ = {};
    jump_run_length_ = 0;
}

float blend_stress_with_meditation(float stress, std::optional<float> meditation) {
    if (!meditation || !(*meditation >= kMinScore && *meditation <= kMaxScore)) return stress;
    const float m = *meditation;
    if (m < kMeditationMidpoint)
        stress = stress +
                 kMeditationWeight * (kMaxScore - stress) * (kMeditationMidpoint - m) / kMeditationMidpoint;
    else
        stress = stress - kMeditationWeight * stress * (m - kMeditationMidpoint) / kMeditationMidpoint;
    return clamp_score(stress);
}

}  // namespace tolvo_sdk::algo
