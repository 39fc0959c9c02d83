/*
 * Out-of-line parts of Reader: wire-type names, failure recording, the bounds-checked varint path
 * and skipping of unknown fields, including groups. Each failure routine stores a DecodeError and
 * returns false.
 */
#include "proto/wire/reader.hpp"

#include <fmt/format.h>

namespace tolvo_sdk::proto::wire {

std::string_view wire_type_name(WireType type) {
    switch (type) {
        case WireType::Varint:
            return "Varint";
        case WireType::SixtyFourBit:
            return "SixtyFourBit";
        case WireType::LengthDelimited:
            return "LengthDelimited";
        case WireType::StartGroup:
            return "StartGroup";
        case WireType::EndGroup:
            return "EndGroup";
        case WireType::ThirtyTwoBit:
            return "ThirtyTwoBit";
    }
    return "Invalid";
}

bool Reader::fail(std::string description) {
    // Replaces any error recorded earlier.
    error_.emplace(std::move(description));
    return false;
}

bool Reader::fail_in(std::string_view message, std::string_view field) {
    // Dereferences the error, so fail must already have recorded one.
    error_->push(message, field);
    return false;
}

bool Reader::fail_short(std::size_t n) {
    // The bytes exist but belong to the enclosing message: the length that bounds us lied.
    const auto in_buffer = static_cast<std::size_t>(end_ - pos_);
    // Example: the limit is 2 bytes ahead and the end 10 ahead. A 4-byte read reports "delimited
    // length exceeded"; a 12-byte read reports "buffer underflow".
    return fail(n <= in_buffer ? "delimited length exceeded" : "buffer underflow");
}

bool Reader::fail_wire_type(WireType actual, WireType expected) {
    return fail(
        fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected)));
}

bool Reader::fail_key(std::uint64_t raw) {
    // Checks run in read_key's order, so what falls through is a key below 8, meaning field number
    // 0.
    if (raw > 0xFFFFFFFFu) return fail(fmt::format("invalid key value: {}", raw));
    if ((raw & 7) > 5) return fail(fmt::format("invalid wire type value: {}", raw & 7));
    return fail("invalid tag value: 0");
}

bool Reader::read_varint_slow(std::uint64_t& out) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (pos_ + i >= limit_) {
            // Hitting the limit while buffer bytes remain beyond it is a length fault of the
            // enclosing message, not a bad varint.
            return fail(limit_ != end_ && pos_ + i < end_ ? "delimited length exceeded" : "invalid varint");
        }
        const std::uint8_t byte = pos_[i];
        // The tenth byte may only carry the 64th bit.
        if (i == 9 && byte > 1) return fail("invalid varint");
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            pos_ += i + 1;
            out = value;
            return true;
        }
    }
    return fail("invalid varint");
}

bool Reader::skip_value(Key key) {
    switch (key.wire_type) {
        case WireType::Varint: {
            std::uint64_t ignored = 0;
            return read_varint(ignored);
        }
        case WireType::SixtyFourBit:
            if (remaining() < 8) return fail_short(8);
            pos_ += 8;
            return true;
        case WireType::ThirtyTwoBit:
            if (remaining() < 4) return fail_short(4);
            pos_ += 4;
            return true;
        case WireType::LengthDelimited: {
            std::size_t length = 0;
            if (!read_length(length)) return false;
            // read_length has already checked that the length fits before the limit.
            pos_ += length;
            return true;
        }
        case WireType::StartGroup:
            return skip_group(key.number);
        case WireType::EndGroup:
            return fail("unexpected end group tag");
    }
    return fail("invalid wire type value");
}

bool Reader::skip_group(std::uint32_t number) {
    // Groups count against the recursion limit like nested messages.
    if (!enter_nested()) return false;
    for (;;) {
        // A group still open when the limit is reached fails as a short read.
        if (at_limit()) return fail_short(1);
        Key inner{};
        if (!read_key(inner)) return false;
        if (inner.wire_type == WireType::EndGroup) {
            // An end tag must close the group with the same number.
            if (inner.number != number) return fail("unexpected end group tag");
            leave_nested();
            return true;
        }
        if (!skip_value(inner)) return false;
    }
}

}  // namespace tolvo_sdk::proto::wire
