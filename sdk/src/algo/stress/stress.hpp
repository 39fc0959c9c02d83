#pragma once
// Stress from heart-rate variability: the last 40 plausible RR intervals of one device,
// their standard deviation (SDNN) turned into a score from 0 to 100. All arithmetic is
// 32-bit float in a fixed order, so results are reproducible bit for bit.
//
// The estimator is a plain value: the algorithm engine keeps one per device under its own
// lock, and delivers the blended score after letting the lock go.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/history_ring.hpp"

namespace tolvo_sdk::algo {

class HrvStressEstimator {
public:
    static constexpr std::size_t kRingLength = 40;
    static constexpr std::uint32_t kDefaultMinConfidence = 80;
    // Consecutive jump rejections after which the recent mean is taken to be stale (the
    // heart rate really changed) and the ring restarts from the rejected intervals.
    static constexpr std::size_t kJumpRunBeforeRestart = 5;

    explicit HrvStressEstimator(std::uint32_t min_confidence = kDefaultMinConfidence)
        : min_confidence_(min_confidence) {}

    // Feeds one report's intervals (milliseconds) in order. Returns the score of the last
    // interval accepted by this call once the ring has been filled, else nothing. A report
    // whose confidence is below min_confidence() leaves the estimator unchanged.
    std::optional<float> process_rr_intervals(std::span<const std::uint32_t> rr_intervals_ms,
                                              std::uint32_t confidence);

    std::uint32_t min_confidence() const { return min_confidence_; }
    // Accepted intervals currently held, at most kRingLength.
    std::size_t held() const { return ring_.size(); }
    bool full() const { return ring_.full(); }

    friend bool operator==(const HrvStressEstimator&, const HrvStressEstimator&) = default;

private:
    // The score once the ring is full.
    std::optional<float> accept(float interval_ms);
    float score() const;
    float recent_mean() const;
    void restart_from_jump_run();

    core::HistoryRing<float, 1, kRingLength> ring_;
    std::uint32_t min_confidence_;
    // Intervals rejected as jumps since the last accepted one.
    std::array<float, kJumpRunBeforeRestart> jump_run_{};
    std::uint32_t jump_run_length_ = 0;
};

// Shifts a stress score towards the device's latest meditation score: below 50 pushes it
// up towards 100, above 50 pulls it down towards 0. A meditation score that is absent,
// not a number or outside 0 to 100 leaves the score as it is; a blended score is clamped
// to 0 to 100.
float blend_stress_with_meditation(float stress, std::optional<float> meditation);

}  // namespace tolvo_sdk::algo
