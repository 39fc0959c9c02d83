/*
 * Renders a decode error two ways. to_string puts each recorded frame in front of the description
 * as a "Message.field: " prefix, and debug_string prints the description and every frame as quoted
 * strings in the log form.
 */
#include "proto/wire/decode_error.hpp"

#include "proto/wire/debug_text.hpp"

namespace tolvo_sdk::proto::wire {

std::string DecodeError::to_string() const {
    std::string out = "failed to decode Protobuf message: ";
    // Frames print in stored order, innermost first. Frames (Inner, x) then (Outer, y) with
    // description d give "Inner.x: Outer.y: d".
    for (const auto& [message, field] : stack_) {
        out += message;
        out += '.';
        out += field;
        out += ": ";
    }
    out += description_;
    return out;
}

std::string DecodeError::debug_string() const {
    std::string out = "DecodeError { description: ";
    write_debug_str(out, description_);
    out += ", stack: [";
    for (std::size_t i = 0; i < stack_.size(); ++i) {
        if (i != 0) out += ", ";
        out += '(';
        write_debug_str(out, stack_[i].first);
        out += ", ";
        write_debug_str(out, stack_[i].second);
        out += ')';
    }
    out += "] }";
    return out;
}

}  // namespace tolvo_sdk::proto::wire
