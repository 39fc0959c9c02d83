/*
 * Reads a model file front to back through one cursor. The magic picks the version, and the
 * length-prefixed JSON header is parsed and checked against the contract. For version 2 the QC
 * section is then read at its stated offset, followed by the imputer medians and the valence and
 * arousal forests. When the header gives sections, the cursor skips padding to each checked
 * offset; otherwise the sections follow one another directly. Every step returns its error at
 * once, and leftover bytes after the forests make the file fail.
 */
#include "algo/emotion/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "algo/emotion/model_contract.hpp"
#include "algo/emotion/model_cursor.hpp"
#include "algo/emotion/model_trees.hpp"

namespace tolvo_sdk::algo {
namespace {

// The length is capped before any of the header's bytes are read.
constexpr std::uint32_t kMaxHeaderLength = 1'048'576;
constexpr std::size_t kQcFloatCount = 22;
// 22 floats make 88 bytes of QC data, and the imputer takes a u32 count plus 91 floats, 368 bytes;
// together they make 456 bytes.
constexpr std::uint64_t kQcBytes = 4 * kQcFloatCount;
constexpr std::uint64_t kImputerBytes = 4 + 4 * kEmotionFeatureCount;

EmotionModelError structure_error(std::string text) {
    return {EmotionModelError::BadStructure{std::move(text)}};
}

ModelResult<EmotionModelVersion> read_magic(ModelCursor& cursor) {
    auto magic = cursor.read_labeled_bytes("magic", 8);
    if (!magic) return core::Err{std::move(magic).error()};
    const std::string_view text(reinterpret_cast<const char*>(magic->data()), magic->size());
    // The magic must match one of the two texts exactly, over all 8 bytes.
    if (text == "EMA5F002") return EmotionModelVersion::V2;
    if (text == "EMO7F001") return EmotionModelVersion::V1;
    // An unknown magic is copied into the error so that the caller can report what was found.
    EmotionModelError::BadMagic bad{};
    std::copy(magic->begin(), magic->end(), bad.magic.begin());
    return core::Err{EmotionModelError{bad}};
}

ModelResult<EmotionForestHeader> read_header(ModelCursor& cursor) {
    auto length = cursor.read_labeled_u32("header length");
    if (!length) return core::Err{std::move(length).error()};
    if (*length > kMaxHeaderLength)
        return core::Err{EmotionModelError{EmotionModelError::HeaderTooLarge{*length}}};
    auto text = cursor.read_labeled_bytes("header JSON", *length);
    if (!text) return core::Err{std::move(text).error()};
    auto header = parse_emotion_forest_header(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!header)
        return core::Err{EmotionModelError{EmotionModelError::BadHeaderJson{std::move(header).error()}}};
    return std::move(header).value();
}

// Offsets of the three version-2 sections: aligned, inside the file, in order.
core::Status<EmotionModelError> check_v2_sections(const EmotionForestSections& s, std::size_t header_end,
                                                  std::size_t file_size) {
    // The count stated in the header must equal the 22 floats this reader unpacks.
    if (s.qc_float_count != kQcFloatCount)
        return core::Err{EmotionModelError{EmotionModelError::Unsupported{
            fmt::format("V2 QC section must contain {} floats, got {}", kQcFloatCount, s.qc_float_count)}}};
    // Each offset is checked for alignment and for lying within the file before the ordering test
    // below uses them in sums.
    const std::pair<const char*, std::uint64_t> offsets[] = {
        {"QC", s.qc_offset}, {"imputer", s.imputer_offset}, {"forest", s.forest_offset}};
    for (const auto& [name, offset] : offsets) {
        if (offset % 4 != 0)
            return core::Err{
                structure_error(fmt::format("V2 {} offset {} is not 4-byte aligned", name, offset))};
        if (offset > file_size)
            return core::Err{EmotionModelError{EmotionModelError::Truncated{"V2 section"}}};
    }
    // Each offset is within the file, so the sums cannot overflow.
    if (s.qc_offset < header_end || s.imputer_offset < s.qc_offset + kQcBytes ||
        s.forest_offset < s.imputer_offset + kImputerBytes)
        return core::Err{structure_error("V2 sections overlap or are out of order")};
    return core::Unit{};
}

ModelResult<EmotionQcParams> read_qc(ModelCursor& cursor, std::uint64_t offset) {
    // Moves the cursor to the QC offset that check_v2_sections has already validated.
    if (auto skipped = cursor.skip_padding_to(offset, "QC section"); !skipped)
        return core::Err{std::move(skipped).error()};
    auto values = cursor.read_f32_values<kQcFloatCount>("QC parameters");
    if (!values) return core::Err{std::move(values).error()};
    const auto& v = *values;
    if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
        return core::Err{structure_error("QC parameters contain non-finite values")};
    const auto positive = [](float x) { return x > 0.0f; };
    // Floats 5–9 (broad scales) and 15–19 (mobility scales) must be positive, and floats 20 and 21
    // (thresholds) at least zero; the negated comparisons would also reject a NaN.
    if (!std::all_of(v.begin() + 5, v.begin() + 10, positive) ||
        !std::all_of(v.begin() + 15, v.begin() + 20, positive) || !(v[20] >= 0.0f) || !(v[21] >= 0.0f))
        return core::Err{
            structure_error("QC scales and thresholds must be non-negative, with strictly positive scales")};

    EmotionQcParams qc;
    // Float `g * 5 + c` goes to group `g`, channel `c`; for example, v[7] becomes broad_scale[2].
    std::array<double, kEmotionChannelCount>* groups[] = {&qc.broad_median, &qc.broad_scale,
                                                          &qc.mobility_median, &qc.mobility_scale};
    for (std::size_t g = 0; g < 4; ++g)
        for (std::size_t c = 0; c < kEmotionChannelCount; ++c)
            (*groups[g])[c] = v[g * kEmotionChannelCount + c];
    // The two thresholds follow the four five-float groups.
    qc.z_threshold = v[20];
    qc.gamma_ratio_threshold = v[21];
    return qc;
}

ModelResult<std::array<float, kEmotionFeatureCount>> read_imputer(ModelCursor& cursor) {
    auto count = cursor.read_labeled_u32("imputer count");
    if (!count) return core::Err{std::move(count).error()};
    // The count must be exactly 91 before the fixed-size read below.
    if (*count != kEmotionFeatureCount)
        return core::Err{
            structure_error(fmt::format("expected {} imputer values, got {}", kEmotionFeatureCount, *count))};
    auto medians = cursor.read_f32_values<kEmotionFeatureCount>("imputer medians");
    if (!medians) return core::Err{std::move(medians).error()};
    // Every median must be finite.
    if (!std::all_of(medians->begin(), medians->end(), [](float x) { return std::isfinite(x); }))
        return core::Err{structure_error("imputer medians contain non-finite values")};
    return std::move(medians).value();
}

// Names the value of `expression`, or returns its error to the caller.
// clang-format off
#define TRY(target, expression) \
    auto target = (expression); \
    if (!target) return core::Err{std::move(target).error()}
// clang-format on

}  // namespace

core::Result<EmotionForestModel, EmotionModelError> load_emotion_forest(std::span<const std::uint8_t> bytes) {
    ModelCursor cursor(bytes);
    EmotionForestModel model;

    // Each TRY declares a local with the given name and returns early with that step's error.
    TRY(version, read_magic(cursor));
    model.version = *version;
    const bool v2 = model.version == EmotionModelVersion::V2;
    TRY(header, read_header(cursor));
    model.header = std::move(header).value();
    const auto& h = model.header;
    // Taken right after the header, so the QC section can be required to start no earlier.
    const std::size_t header_end = cursor.position();

    // These checks apply to both versions; version 2 adds its own contract and requires sections.
    TRY(common, check_common_contract(h, model.version));
    TRY(tree_counts, check_tree_counts(h));
    if (v2) {
        TRY(contract, check_v2_contract(h));
        if (!h.sections)
            return core::Err{
                EmotionModelError{EmotionModelError::Unsupported{"V2 header is missing sections"}}};
        // The sections are validated before any seek, so read_qc and the skips below only move to
        // checked offsets.
        TRY(sections, check_v2_sections(*h.sections, header_end, bytes.size()));
        TRY(qc, read_qc(cursor, h.sections->qc_offset));
        model.qc = *qc;
    }

    // A version 1 header may give sections or not; without them, the imputer follows the header
    // directly.
    if (h.sections) {
        TRY(skipped, cursor.skip_padding_to(h.sections->imputer_offset, "imputer section"));
    }
    TRY(medians, read_imputer(cursor));
    model.imputer_medians = *medians;

    if (h.sections) {
        TRY(skipped, cursor.skip_padding_to(h.sections->forest_offset, "forest section"));
    }
    // Valence is read before arousal, the order the tasks check fixes.
    TRY(valence, read_forest_trees(cursor, "valence", tree_counts->valence, v2));
    TRY(arousal, read_forest_trees(cursor, "arousal", tree_counts->arousal, v2));
    model.valence = std::move(valence).value();
    model.arousal = std::move(arousal).value();

    // Bytes left after both forests count as a malformed file.
    if (cursor.remaining() > 0)
        return core::Err{EmotionModelError{EmotionModelError::TrailingBytes{cursor.remaining()}}};
    return model;
}

#undef TRY

}  // namespace tolvo_sdk::algo
