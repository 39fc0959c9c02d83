#pragma once
// 16-byte UUIDs and their lower-case hyphenated 8-4-4-4-12 text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo_sdk::core {

using Uuid = std::array<std::uint8_t, 16>;

std::string uuid_to_string(const Uuid& uuid);
// Accepts the hyphenated form in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace tolvo_sdk::core
