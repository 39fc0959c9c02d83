#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tolvo_sdk::core {
namespace {

template <typename T>
void write_float(std::string& out, T value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::signbit(value)) out += '-';
    const T magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        out += "inf";
        return;
    }
    if (magnitude == T(0)) {
        out += "0.0";
        return;
    }

    // The shortest digits that read back as `value`, split into digits and decimal exponent.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    const auto exponent_text = text.substr(e_pos + 1);
    std::from_chars(exponent_text.data() + (exponent_text[0] == '+'),
                    exponent_text.data() + exponent_text.size(), exponent);

    // Thresholds compare in the value's own precision.
    if (magnitude < T(1e-4) || magnitude >= T(1e16)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
        return;
    }
    const int digits_before_point = exponent + 1;
    if (digits_before_point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-digits_before_point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(digits_before_point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(digits_before_point) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(digits_before_point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(digits_before_point));
    }
}

}  // namespace

void write_debug_float(std::string& out, float value) {
    write_float(out, value);
}
void write_debug_float(std::string& out, double value) {
    write_float(out, value);
}

}  // namespace tolvo_sdk::core
