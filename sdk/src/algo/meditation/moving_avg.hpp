#pragma once
// Mean of the last few meditation results, one per inference.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tolvo_sdk::algo {

inline constexpr std::size_t kMaxSmoothingWindow = 3600;
inline constexpr std::size_t kDefaultSmoothingWindow = 10;

// A window size already checked to lie in 1..kMaxSmoothingWindow, so a MovingAverage can
// never be built over an empty buffer.
class SmoothingWindow {
public:
    constexpr SmoothingWindow() = default;  // kDefaultSmoothingWindow
    constexpr std::size_t size() const { return size_; }
    friend constexpr bool operator==(SmoothingWindow, SmoothingWindow) = default;

private:
    friend core::Result<SmoothingWindow, std::string> validate_smoothing_window(std::uint64_t window);
    constexpr explicit SmoothingWindow(std::size_t size) : size_(size) {}

    std::size_t size_ = kDefaultSmoothingWindow;
};

// The error is the text the Python function raises as ValueError.
core::Result<SmoothingWindow, std::string> validate_smoothing_window(std::uint64_t window);

class MovingAverage {
public:
    explicit MovingAverage(SmoothingWindow window = {});

    // Mean of the last min(pushes, window) values. The buffer is summed in slot order, not
    // time order, in 32-bit arithmetic: results are reproducible to the bit.
    float push(float value);

    SmoothingWindow window() const { return window_; }

private:
    SmoothingWindow window_;
    std::vector<float> buffer_;
    std::size_t index_ = 0;
    bool full_ = false;
};

}  // namespace tolvo_sdk::algo
