#pragma once
// Shortest round-trip text of floats for the log form: "1.0", "0.25", "1e-5", "1.5e16",
// "NaN", "inf", "-inf". Exponent form below 1e-4 (zero excepted) and from 1e16.

#include <string>

namespace tolvo_sdk::core {

void write_debug_float(std::string& out, float value);
void write_debug_float(std::string& out, double value);

}  // namespace tolvo_sdk::core
