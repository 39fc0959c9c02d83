/*
 * Validates smoothing window sizes and keeps a fixed ring of recent values whose mean is
 * recomputed from scratch on each push.
 */
#include "algo/meditation/moving_avg.hpp"

#include <fmt/format.h>

namespace tolvo_sdk::algo {

core::Result<SmoothingWindow, std::string> validate_smoothing_window(std::uint64_t window) {
    // Checked as uint64 before narrowing, so a value too large for size_t is rejected rather than
    // truncated.
    if (window < 1 || window > kMaxSmoothingWindow)
        return core::Err{fmt::format("Meditation smoothing window size must be between 1 and {} (got {})",
                                     kMaxSmoothingWindow, window)};
    return SmoothingWindow(static_cast<std::size_t>(window));
}

MovingAverage::MovingAverage(SmoothingWindow window) : window_(window), buffer_(window.size(), 0.0f) {}

float MovingAverage::push(float value) {
    buffer_[index_] = value;
    ++index_;
    std::size_t count = buffer_.size();
    // With window 3, pushes a and b give count 2 and mean (a + b) / 2; the third push wraps index_
    // to 0 and sets full_, and count stays 3 from then on.
    if (index_ < buffer_.size()) {
        if (!full_) count = index_;
    } else {
        index_ = 0;
        full_ = true;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += buffer_[i];
    // count is at least 1, because a window is never below 1.
    return sum / static_cast<float>(count);
}

}  // namespace tolvo_sdk::algo
