/*
 * Formats numbers in fixed notation with std::to_chars and no precision, which gives the shortest
 * digits that read back to the same value, spelling out NaN and the infinities. It quotes text
 * through core::write_debug_str.
 */
#include "algo/emotion/text.hpp"

#include <charconv>
#include <cmath>

#include "core/debug_quote.hpp"

namespace tolvo_sdk::algo {
namespace {

template <typename T>
std::string shortest_fixed(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation of the largest doubles needs a little over 300 digits.
    char buffer[400];
    // The float overload keeps float's shortest form, so 0.1f prints "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string decimal_text(double value) {
    return shortest_fixed(value);
}

std::string decimal_text(float value) {
    return shortest_fixed(value);
}

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    core::write_debug_str(out, text);
    return out;
}

}  // namespace tolvo_sdk::algo
