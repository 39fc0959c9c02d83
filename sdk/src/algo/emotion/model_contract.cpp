/*
 * Checks a parsed header against the one contract this reader supports: the format name for the
 * magic's version, the feature version, 91 features, channel and task order, 256 Hz, a 1536-sample
 * window with a 768-sample step, and little-endian IEEE f32. check_tree_counts turns the optional
 * counts into a bounded pair, and check_v2_contract adds the version 2 fields. The first failing
 * check wins, and its Unsupported error quotes the value found.
 */
#include "algo/emotion/model_contract.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "algo/emotion/text.hpp"

namespace tolvo_sdk::algo {
namespace {

constexpr std::string_view kFeatureVersion = "emotion-am-ref-91d-v1.0.0";
constexpr std::string_view kModelVersion = "emotion-am-ref-et-mobile200-v1.0.0";
// The upper bound on the tree count of each forest.
constexpr std::uint64_t kMaxTreeCount = 10'000;

core::Err<EmotionModelError> unsupported(std::string text) {
    return core::Err{EmotionModelError{EmotionModelError::Unsupported{std::move(text)}}};
}

// "Some(\"text\")", "Some(3)" or "None".
std::string optional_text(const std::optional<std::string>& value) {
    // The string overload quotes its text; an optional string matches it exactly, so it is
    // preferred over the template.
    return value ? fmt::format("Some({})", quoted_text(*value)) : "None";
}
template <typename T>
std::string optional_text(const std::optional<T>& value) {
    return value ? fmt::format("Some({})", *value) : "None";
}

std::string_view format_for(EmotionModelVersion version) {
    // Any version other than V2 maps to the version 1 format name.
    return version == EmotionModelVersion::V2 ? "EMOTION_AM_REF_FOREST_BIN_V2" : "EMOTION_FOREST_BIN_V1";
}

}  // namespace

core::Status<EmotionModelError> check_common_contract(const EmotionForestHeader& h,
                                                      EmotionModelVersion version) {
    // The format name must agree with the version picked by the magic, so a V2 magic with the V1
    // name fails.
    if (h.format != format_for(version))
        return unsupported(fmt::format("unexpected format for forest magic: {}", h.format));
    if (h.feature_version != kFeatureVersion)
        return unsupported(
            fmt::format("feature version must be {}, got {}", kFeatureVersion, h.feature_version));
    if (h.feature_count != kEmotionFeatureCount)
        return unsupported(
            fmt::format("feature count must be {}, got {}", kEmotionFeatureCount, h.feature_count));
    // The names must appear in this exact order, the channel indexing used for the QC references
    // and the asymmetry features.
    if (!(h.channels == std::initializer_list<std::string_view>{"M1", "A1", "M2", "A2", "REF1"}))
        return unsupported(fmt::format("unexpected channel order: {}", h.channels.bracketed()));
    // Not `!=`: a NaN rate must fail too.
    if (!(std::fabs(h.fs - 256.0) < std::numeric_limits<double>::epsilon()))
        return unsupported(
            fmt::format("sample rate must be {}, got {}", decimal_text(256.0), decimal_text(h.fs)));
    // 1536 samples are 6 s at 256 Hz, and a step of 768 is half a window.
    if (h.window_samples != 1536)
        return unsupported(fmt::format("window size must be 1536, got {}", h.window_samples));
    if (h.step_samples != 768)
        return unsupported(fmt::format("step size must be 768, got {}", h.step_samples));
    if (h.endianness != "little")
        return unsupported(fmt::format("endianness must be little, got {}", h.endianness));
    if (h.float_format != "IEEE754-f32")
        return unsupported(fmt::format("float format must be IEEE754-f32, got {}", h.float_format));
    if (!(h.tasks == std::initializer_list<std::string_view>{"valence", "arousal"}))
        return unsupported(fmt::format("task order must be valence, arousal; got {}", h.tasks.bracketed()));
    return core::Unit{};
}

core::Result<EmotionTreeCountPair, EmotionModelError> check_tree_counts(const EmotionForestHeader& h) {
    std::uint32_t counts[2] = {};
    // Pointers to the two optionals let one loop handle both tasks and name the failing one.
    const std::pair<std::string_view, const std::optional<std::uint64_t>*> tasks[] = {
        {"valence", &h.tree_counts.valence}, {"arousal", &h.tree_counts.arousal}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [task, count] = tasks[i];
        // `*count` tests whether the count is present, and `**count` is its value.
        if (!*count) return unsupported(fmt::format("missing tree count for {}", task));
        if (**count < 1 || **count > kMaxTreeCount)
            return unsupported(fmt::format("invalid tree count for {}: {}", task, **count));
        // The range check above bounds the value by 10,000, so this narrowing cannot lose bits.
        counts[i] = static_cast<std::uint32_t>(**count);
    }
    return EmotionTreeCountPair{counts[0], counts[1]};
}

core::Status<EmotionModelError> check_v2_contract(const EmotionForestHeader& h) {
    // An empty optional compares unequal to the text, so a missing field fails and prints as None.
    if (h.magic != "EMA5F002")
        return unsupported(fmt::format("V2 header magic must be EMA5F002, got {}", optional_text(h.magic)));
    // As with the magic, a missing or different format version fails.
    if (h.format_version != 2u)
        return unsupported(
            fmt::format("V2 format version must be 2, got {}", optional_text(h.format_version)));
    if (h.alignment_bytes != 4u)
        return unsupported(
            fmt::format("V2 alignment must be 4 bytes, got {}", optional_text(h.alignment_bytes)));
    if (h.model_version != kModelVersion)
        return unsupported(fmt::format("V2 model version must be {}, got {}", kModelVersion,
                                       optional_text(h.model_version)));
    // The QC field names must match, in this order, the layout that read_qc unpacks.
    if (!(h.qc_float_order == std::initializer_list<std::string_view>{
                                  "broad_median[5]", "broad_scale[5]", "mobility_median[5]",
                                  "mobility_scale[5]", "z_threshold", "gamma_ratio_threshold"}))
        return unsupported(fmt::format("unexpected V2 QC field order: {}", h.qc_float_order.bracketed()));
    return core::Unit{};
}

}  // namespace tolvo_sdk::algo
