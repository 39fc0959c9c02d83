#pragma once
// The JSON header of an emotion model file: the contract the model was trained under.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tolvo_sdk::algo {

// A JSON list of texts, kept only in its display form ["M1", "A1"]: that is all the contract
// checks compare and show, and it stays about as small as the JSON it came from.
class TextList {
public:
    void append(std::string_view text);
    std::size_t size() const { return size_; }
    std::string bracketed() const { return "[" + items_ + "]"; }
    bool operator==(std::initializer_list<std::string_view> expected) const;

private:
    std::string items_;
    std::size_t size_ = 0;
};

struct EmotionForestSections {
    std::uint64_t qc_offset = 0;
    std::uint64_t qc_float_count = 0;
    std::uint64_t imputer_offset = 0;
    std::uint64_t forest_offset = 0;
};

struct EmotionTreeCounts {
    std::optional<std::uint64_t> valence;
    std::optional<std::uint64_t> arousal;
};

struct EmotionForestHeader {
    std::optional<std::string> magic;
    std::string format;
    std::optional<std::uint32_t> format_version;
    std::optional<std::string> model_version;
    std::string feature_version;
    std::uint64_t feature_count = 0;
    TextList channels;  // also read from "digital_channels"
    double fs = 0.0;
    std::uint64_t window_samples = 0;
    std::uint64_t step_samples = 0;
    std::string endianness;
    std::string float_format = "IEEE754-f32";  // the key "float"
    std::optional<std::string> selected_model;
    TextList tasks;                 // also read from "task_order"
    EmotionTreeCounts tree_counts;  // only the two tasks' entries are kept
    std::optional<std::uint64_t> alignment_bytes;
    TextList qc_float_order;
    std::optional<EmotionForestSections> sections;
};

// Reads the header text: exactly one JSON object, white space around it. A key given twice,
// a missing required key or a value of the wrong kind (a fraction where an unsigned integer
// belongs, for one) fails with a description.
core::Result<EmotionForestHeader, std::string> parse_emotion_forest_header(std::string_view json);

}  // namespace tolvo_sdk::algo
