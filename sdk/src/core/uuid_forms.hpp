#pragma once
// UUID texts as an application may write them: hyphenated, 32 bare digits, braced, or as a
// URN, hexadecimal digits of either case.

#include <optional>
#include <string_view>

#include "core/uuid.hpp"

namespace tolvo_sdk::core {

std::optional<core::Uuid> parse_uuid_form(std::string_view text);

}  // namespace tolvo_sdk::core
