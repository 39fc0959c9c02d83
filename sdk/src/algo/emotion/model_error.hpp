#pragma once
// The error of the emotion model file and of the emotion runtime. Its display text is what
// the log and Python show, and tells a model author which part of a file is wrong.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolvo_sdk::algo {

struct EmotionModelError {
    struct Truncated {
        std::string label;  // the part being read
    };
    struct BadMagic {
        std::array<std::uint8_t, 8> magic;
    };
    struct HeaderTooLarge {
        std::uint32_t length;
    };
    struct BadHeaderJson {
        std::string error;
    };
    struct Unsupported {
        std::string text;
    };
    struct BadStructure {
        std::string text;
    };
    struct InfiniteFeature {
        std::size_t index;
        float value;
    };
    struct TrailingBytes {
        std::uint64_t count;
    };
    struct Io {
        std::string error;
    };
    struct MissingQc {};

    std::variant<Truncated, BadMagic, HeaderTooLarge, BadHeaderJson, Unsupported, BadStructure,
                 InfiniteFeature, TrailingBytes, Io, MissingQc>
        value;

    // The variant's name, e.g. "Truncated".
    std::string_view kind() const;
    std::string to_string() const;
};

}  // namespace tolvo_sdk::algo

template <>
struct fmt::formatter<tolvo_sdk::algo::EmotionModelError> : fmt::formatter<std::string_view> {
    auto format(const tolvo_sdk::algo::EmotionModelError& error, fmt::format_context& ctx) const {
        const auto text = error.to_string();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
