// The log form's float text: shortest round trip, ".0" on integral values, exponent form
// outside [1e-4, 1e16), thresholds judged in the value's own precision.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/float_text.hpp"

namespace tolvo_sdk::core {
namespace {

template <typename T>
struct FloatCase {
    T value;
    std::string text;
};

template <typename T>
std::string render(T value) {
    std::string out;
    write_debug_float(out, value);
    return out;
}

TEST(ProtoWireFloatText, SinglePrecision) {
    using L = std::numeric_limits<float>;
    const std::vector<FloatCase<float>> cases = {
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {0.1f, "0.1"},
        {-1.5f, "-1.5"},
        {100.0f, "100.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {123456.789f, "123456.79"},
        {16777216.0f, "16777216.0"},
        {1e15f, "1000000000000000.0"},
        {1e16f, "1e16"},
        {1.5e16f, "1.5e16"},
        {1e-4f, "0.0001"},
        {9.9999e-5f, "9.9999e-5"},
        {1e-5f, "1e-5"},
        {-2.5e-7f, "-2.5e-7"},
        {L::max(), "3.4028235e38"},
        {L::min(), "1.1754944e-38"},
        {L::denorm_min(), "1e-45"},
        {L::quiet_NaN(), "NaN"},
        {-L::quiet_NaN(), "NaN"},
        {L::infinity(), "inf"},
        {-L::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.value), c.text) << c.text;
}

TEST(ProtoWireFloatText, DoublePrecision) {
    using L = std::numeric_limits<double>;
    const std::vector<FloatCase<double>> cases = {
        {0.1, "0.1"},
        {123.456, "123.456"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1e-4, "0.0001"},
        {1e-7, "1e-7"},
        {L::max(), "1.7976931348623157e308"},
        {L::denorm_min(), "5e-324"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace tolvo_sdk::core
