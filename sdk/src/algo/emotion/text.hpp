#pragma once
// Value texts of the emotion model's messages: numbers in their shortest decimal form
// without exponent ("256", "250.5", "inf", "NaN") and texts quoted with escapes.

#include <string>
#include <string_view>

namespace tolvo_sdk::algo {

std::string decimal_text(double value);
std::string decimal_text(float value);

// "\"M1\"": double quotes around the text, with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text);

}  // namespace tolvo_sdk::algo
