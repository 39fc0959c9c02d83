#pragma once
// Text in the log form of messages and of values that come from a device or a file: quoted,
// with the escapes a reader needs to see every character, malformed UTF-8 as U+FFFD.

#include <string>
#include <string_view>

namespace tolvo_sdk::core {

// A string in double quotes with backslash escapes for quotes, controls and unprintables.
void write_debug_str(std::string& out, std::string_view text);

}  // namespace tolvo_sdk::core
