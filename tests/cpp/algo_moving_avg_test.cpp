/*
 * Checks the meditation smoothing: which window sizes validation accepts, the default of ten, and
 * that MovingAverage::push returns, after each value, the float mean of the values its ring of
 * slots holds. The sum runs in slot order, so wrapping, rounding and NaN all show in the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algo/meditation/moving_avg.hpp"

namespace tolvo_sdk::algo {
namespace {

// Unwraps a validated window; value() is only reached with sizes the validation accepts, 1 to
// 3600.
SmoothingWindow window_of(std::uint64_t size) {
    return validate_smoothing_window(size).value();
}

struct WindowCase {
    std::uint64_t window;
    std::optional<std::string> error;
};

TEST(SmoothingWindow, ValidationAcceptsOneTo3600) {
    // Both ends of the range pass, while 0, 3601 and the largest uint64 each fail with a message
    // that quotes the size in full.
    const std::vector<WindowCase> cases = {
        {0, "Meditation smoothing window size must be between 1 and 3600 (got 0)"},
        {1, std::nullopt},
        {10, std::nullopt},
        {3600, std::nullopt},
        {3601, "Meditation smoothing window size must be between 1 and 3600 (got 3601)"},
        {std::numeric_limits<std::uint64_t>::max(),
         "Meditation smoothing window size must be between 1 and 3600 (got 18446744073709551615)"},
    };
    for (const auto& c : cases) {
        const auto result = validate_smoothing_window(c.window);
        if (c.error) {
            ASSERT_FALSE(result.ok()) << c.window;
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << c.window;
            EXPECT_EQ(result->size(), c.window);
        }
    }
}

TEST(SmoothingWindow, DefaultsToTen) {
    EXPECT_EQ(SmoothingWindow{}.size(), 10u);
    EXPECT_EQ(MovingAverage().window().size(), 10u);
}

// With small whole numbers every sum is exact, so the mean of the last min(pushes, window)
// values can be formed independently.
TEST(MovingAverage, MeanOfTheLastWindowValues) {
    for (const std::uint64_t window : {1u, 2u, 3u, 10u}) {
        MovingAverage average(window_of(window));
        std::vector<float> pushed;
        for (int i = 1; i <= 25; ++i) {
            // Values run from 0 to 16, small enough that float sums of up to ten of them stay
            // exact and ASSERT_EQ can compare bit for bit.
            const float value = static_cast<float>(i * i % 17);
            pushed.push_back(value);
            // Before the window fills, the mean covers only the pushes so far: with window 10,
            // push 3 averages three values.
            const std::size_t count = std::min<std::size_t>(pushed.size(), window);
            float sum = 0.0f;
            for (std::size_t k = pushed.size() - count; k < pushed.size(); ++k) sum += pushed[k];
            ASSERT_EQ(average.push(value), sum / static_cast<float>(count))
                << "window " << window << " push " << i;
        }
    }
}

TEST(MovingAverage, EleventhResultWithWindowTenAveragesResultsTwoToEleven) {
    MovingAverage average;
    float mean = 0.0f;
    // With the default window of ten, the eleventh push drops the 1 and leaves 2 to 11, whose mean
    // is 6.5.
    for (int result = 1; result <= 11; ++result) mean = average.push(static_cast<float>(result));
    EXPECT_EQ(mean, (2.0f + 11.0f) / 2.0f);
}

// After wrapping, slot 0 holds the newest value; the sum runs over the slots in order.
TEST(MovingAverage, SumsSlotsInBufferOrderIn32Bits) {
    MovingAverage average(window_of(3));
    // After three pushes the slots hold 7, 1e8 and -1e8, and the next push of 1 replaces the 7 in
    // slot 0.
    for (const float value : {7.0f, 1e8f, -1e8f}) (void)average.push(value);
    // In float, 1 + 1e8 rounds back to 1e8, so slot order sums to 0 while time order sums to 1;
    // the expected mean is therefore 0.
    const float slot_order = ((1.0f + 1e8f) + -1e8f) / 3.0f;
    const float time_order = ((1e8f + -1e8f) + 1.0f) / 3.0f;
    ASSERT_NE(slot_order, time_order);
    EXPECT_EQ(average.push(1.0f), slot_order);
}

TEST(MovingAverage, NanStaysInTheMeanUntilItLeavesTheWindow) {
    MovingAverage average(window_of(2));
    EXPECT_TRUE(std::isnan(average.push(std::nanf(""))));
    EXPECT_TRUE(std::isnan(average.push(1.0f)));
    // The 3 replaces the NaN, so the window holds 1 and 3 and the mean comes back as 2.
    EXPECT_EQ(average.push(3.0f), 2.0f);
}

}  // namespace
}  // namespace tolvo_sdk::algo
