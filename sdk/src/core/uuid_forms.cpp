/*
 * Reduces the URN and braced forms to the 36-character hyphenated text and inserts hyphens into
 * the 32-digit bare form. Every result is then handed to parse_uuid.
 */
#include "core/uuid_forms.hpp"

#include <string>

namespace tolvo_sdk::core {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kHyphenated = 36;
constexpr std::size_t kBare = 32;

}  // namespace

std::optional<core::Uuid> parse_uuid_form(std::string_view text) {
    if (text.size() == kUrnPrefix.size() + kHyphenated && text.starts_with(kUrnPrefix))
        text.remove_prefix(kUrnPrefix.size());
    else if (text.size() == kHyphenated + 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, kHyphenated);
    if (text.size() == kHyphenated) return core::parse_uuid(text);
    if (text.size() != kBare || text.find('-') != text.npos) return std::nullopt;
    std::string hyphenated(text);
    // Hyphens are inserted from the highest position down, so the earlier offsets stay valid; 32
    // digits become 8-4-4-4-12.
    for (const std::size_t at : {20, 16, 12, 8}) hyphenated.insert(at, 1, '-');
    return core::parse_uuid(hyphenated);
}

}  // namespace tolvo_sdk::core
