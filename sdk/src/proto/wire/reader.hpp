#pragma once
// Cursor over the bytes being decoded. `limit` ends the message being read (a nested
// message's length), `end` the whole buffer: a read that crosses `limit` inside the buffer
// is a length fault of the enclosing message, one that crosses `end` a truncated buffer.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "proto/wire/decode_error.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/varint.hpp"

namespace tolvo_sdk::proto::wire {

inline constexpr int kRecursionLimit = 100;

struct Key {
    std::uint32_t number;
    WireType wire_type;
};

class Reader {
public:
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : pos_(begin), limit_(end), end_(end) {}

    bool at_limit() const { return pos_ >= limit_; }
    std::size_t remaining() const { return static_cast<std::size_t>(limit_ - pos_); }
    const std::uint8_t* position() const { return pos_; }
    void advance(std::size_t n) { pos_ += n; }

    std::optional<DecodeError>& error() { return error_; }

    // Every failure goes through here; returns false so callers can `return fail(...)`.
    [[gnu::cold]] bool fail(std::string description);
    // Records where a failure happened while the error travels outwards.
    [[gnu::cold]] bool fail_in(std::string_view message, std::string_view field);
    // A read of `n` bytes that does not fit before the limit.
    [[gnu::cold]] bool fail_short(std::size_t n);
    [[gnu::cold]] bool fail_wire_type(WireType actual, WireType expected);

    bool read_varint(std::uint64_t& out) {
        if (pos_ < limit_ && *pos_ < 0x80) [[likely]] {
            out = *pos_++;
            return true;
        }
        if (remaining() >= kMaxVarintLen) [[likely]]
            return read_varint_unbounded(out);
        return read_varint_slow(out);
    }

    bool read_key(Key& key) {
        std::uint64_t raw = 0;
        if (!read_varint(raw)) return false;
        if (raw > 0xFFFFFFFFu || (raw & 7) > 5 || raw < 8) [[unlikely]]
            return fail_key(raw);
        key = {static_cast<std::uint32_t>(raw >> 3), static_cast<WireType>(raw & 7)};
        return true;
    }

    bool read_fixed32(std::uint32_t& out) {
        if (remaining() < 4) [[unlikely]]
            return fail_short(4);
        std::memcpy(&out, pos_, 4);
        if constexpr (std::endian::native == std::endian::big) out = __builtin_bswap32(out);
        pos_ += 4;
        return true;
    }

    // Reads a length prefix and checks that the bytes it announces are there.
    bool read_length(std::size_t& out) {
        std::uint64_t length = 0;
        if (!read_varint(length)) return false;
        if (length > remaining()) [[unlikely]]
            return fail_short(length);
        out = static_cast<std::size_t>(length);
        return true;
    }

    // Narrows the readable range to the next `length` bytes; returns the outer limit.
    const std::uint8_t* push_limit(std::size_t length) {
        const auto* outer = limit_;
        limit_ = pos_ + length;
        return outer;
    }
    void pop_limit(const std::uint8_t* outer) { limit_ = outer; }

    bool enter_nested() {
        if (depth_left_ == 0) [[unlikely]]
            return fail("recursion limit reached");
        --depth_left_;
        return true;
    }
    void leave_nested() { ++depth_left_; }

    // Skips the value of a field the message does not define.
    bool skip_value(Key key);

private:
    // A whole varint fits before the limit, so no byte needs a bounds check.
    bool read_varint_unbounded(std::uint64_t& out) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < kMaxVarintLen; ++i) {
            const std::uint64_t byte = pos_[i];
            value |= (byte & 0x7F) << (7 * i);
            if (byte < 0x80) {
                if (i == kMaxVarintLen - 1 && byte > 1) [[unlikely]]
                    break;
                pos_ += i + 1;
                out = value;
                return true;
            }
        }
        return fail("invalid varint");
    }
    bool read_varint_slow(std::uint64_t& out);
    [[gnu::cold]] bool fail_key(std::uint64_t raw);
    bool skip_group(std::uint32_t number);

    const std::uint8_t* pos_;
    const std::uint8_t* limit_;
    const std::uint8_t* end_;
    int depth_left_ = kRecursionLimit;
    std::optional<DecodeError> error_;
};

std::string_view wire_type_name(WireType type);

}  // namespace tolvo_sdk::proto::wire
