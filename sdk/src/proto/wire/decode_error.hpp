#pragma once
// The decoder's failure: what went wrong and where, as a stack of (message, field) names
// recorded innermost first while the failure travels out of the nested messages.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo_sdk::proto::wire {

class DecodeError {
public:
    using Frame = std::pair<std::string, std::string>;

    DecodeError() = default;
    explicit DecodeError(std::string description) : description_(std::move(description)) {}

    const std::string& description() const { return description_; }
    const std::vector<Frame>& stack() const { return stack_; }

    void push(std::string_view message, std::string_view field) { stack_.emplace_back(message, field); }

    // "failed to decode Protobuf message: Inner.field: Outer.field: description"
    std::string to_string() const;
    // The log form: DecodeError { description: "...", stack: [("Message", "field"), ...] }
    std::string debug_string() const;

    bool operator==(const DecodeError&) const = default;

private:
    std::string description_;
    std::vector<Frame> stack_;
};

}  // namespace tolvo_sdk::proto::wire

namespace tolvo_sdk::proto {
using wire::DecodeError;
}  // namespace tolvo_sdk::proto

// "{}" writes the display text, "{:?}" the log form.
template <>
struct fmt::formatter<tolvo_sdk::proto::wire::DecodeError> {
    bool debug = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for DecodeError");
        return it;
    }
    auto format(const tolvo_sdk::proto::wire::DecodeError& error, fmt::format_context& ctx) const {
        const auto text = debug ? error.debug_string() : error.to_string();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
