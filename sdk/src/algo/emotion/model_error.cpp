/*
 * Turns an EmotionModelError into text in two ways. `to_string` visits the active alternative and
 * calls the `display` overload for its type. `kind` indexes a table of names by the variant's
 * index. The static_assert keeps the table the same length as the variant, but only the order of
 * `kKinds` ties each name to its alternative.
 */
#include "algo/emotion/model_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "algo/emotion/text.hpp"

namespace tolvo_sdk::algo {
namespace {

using E = EmotionModelError;

std::string display(const E::Truncated& e) {
    return fmt::format("forest data is truncated while reading {}", e.label);
}
std::string display(const E::BadMagic& e) {
    return fmt::format("invalid forest magic: [{}]", fmt::join(e.magic, ", "));
}
std::string display(const E::HeaderTooLarge& e) {
    return fmt::format("forest header is too large: {} bytes", e.length);
}
std::string display(const E::BadHeaderJson& e) {
    return fmt::format("invalid forest header JSON: {}", e.error);
}
std::string display(const E::Unsupported& e) {
    return fmt::format("unsupported forest contract: {}", e.text);
}
std::string display(const E::BadStructure& e) {
    return fmt::format("invalid forest structure: {}", e.text);
}
std::string display(const E::InfiniteFeature& e) {
    return fmt::format("feature {} is infinite: {}", e.index, decimal_text(e.value));
}
std::string display(const E::TrailingBytes& e) {
    return fmt::format("forest contains {} trailing byte(s)", e.count);
}
std::string display(const E::Io& e) {
    return fmt::format("failed to read forest model: {}", e.error);
}
std::string display(const E::MissingQc&) {
    return "emotion model does not contain V2 quality-control parameters";
}

// Entry i names variant alternative i. Reordering either one without the other silently mislabels
// kinds, and the static_assert checks only the count.
constexpr std::string_view kKinds[] = {"Truncated",   "BadMagic",     "HeaderTooLarge",  "BadHeaderJson",
                                       "Unsupported", "BadStructure", "InfiniteFeature", "TrailingBytes",
                                       "Io",          "MissingQc"};
static_assert(std::size(kKinds) == std::variant_size_v<decltype(E::value)>);

}  // namespace

std::string_view EmotionModelError::kind() const {
    // `index()` is the position of the active alternative, which is below the table size given the
    // static_assert.
    return kKinds[value.index()];
}

std::string EmotionModelError::to_string() const {
    // The generic lambda resolves to the `display` overload matching the alternative's type.
    return std::visit([](const auto& e) { return display(e); }, value);
}

}  // namespace tolvo_sdk::algo
