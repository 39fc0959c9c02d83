#include "model/device_names.hpp"

#include <array>

#include "model/device_name_upper.hpp"

namespace tolvo_sdk::model {
namespace {

// Longest first: "LE-TL1B-" must win over the prefixes it contains.
constexpr std::array<std::string_view, 3> kNamePrefixes{"LE-TL1B-", "TL1B-", "TL-"};
constexpr std::string_view kBareFamilyName = "TL";
// An unnamed device shows this many characters from the end of its id: the last two
// bytes of a BLE address.
constexpr std::size_t kIdTailChars = 5;

}  // namespace

std::string short_name_of(std::string_view id, const std::optional<std::string>& name) {
    if (!name) return to_upper(last_chars(id, kIdTailChars));
    const auto upper = to_upper(*name);
    for (const auto prefix : kNamePrefixes)
        if (upper.starts_with(prefix)) return to_upper(drop_first_chars(*name, prefix.size()));
    if (upper == kBareFamilyName) return std::string(kBareFamilyName);
    return *name;
}

bool is_tolvo_device_name(std::string_view name) {
    const auto upper = to_upper(name);
    return upper.find("TL1B") != std::string::npos || upper == kBareFamilyName || upper.starts_with("TL-") ||
           upper.starts_with("QVTL");
}

}  // namespace tolvo_sdk::model
