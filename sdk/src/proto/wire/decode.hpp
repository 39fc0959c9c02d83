/*
 * Decodes protobuf bytes by walking a message's descriptor and writing each value straight into
 * the struct member. decode_body loops over keys up to the reader's current limit. decode_field
 * matches each key number against the field list at compile time, and decode_value reads the value
 * according to the field's kind. Nested messages recurse through decode_nested, which narrows the
 * reader's limit to the sub-message. On failure each enclosing level adds a (message, field) frame
 * on the way out.
 */
#pragma once
// Decoding driven by a message's descriptor, straight into the message struct.

#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/reader.hpp"
#include "core/utf8.hpp"
#include "proto/wire/varint.hpp"

namespace tolvo_sdk::proto::wire {

template <Described M>
bool decode_body(Reader& reader, M& message);

namespace detail {

template <typename Sub>
bool decode_nested(Reader& reader, Sub& sub) {
    // Reads the length, checks nesting depth, then confines the reader to exactly that many bytes
    // while the sub-message is decoded.
    std::size_t length = 0;
    if (!reader.read_length(length)) return false;
    if (!reader.enter_nested()) return false;
    // push_limit returns the previous limit, and pop_limit restores it after a successful
    // sub-decode. On failure the function returns early and the limits stay pushed.
    const auto* outer = reader.push_limit(length);
    if (!wire::decode_body(reader, sub)) return false;
    reader.pop_limit(outer);
    reader.leave_nested();
    return true;
}

inline bool decode_packed_floats(Reader& reader, std::vector<float>& values) {
    std::size_t length = 0;
    if (!reader.read_length(length)) return false;
    // Each float takes 4 bytes. A length of 10 yields 2 whole floats and 2 leftover bytes, and the
    // leftover bytes are rejected below.
    const std::size_t count = length / 4;
    const std::size_t old_size = values.size();
    values.resize(old_size + count);
    // On little-endian hosts the wire bytes already match float layout and are copied in one
    // memcpy. Otherwise each 32-bit word is byte-swapped before bit_cast.
    if constexpr (std::endian::native == std::endian::little) {
        if (count != 0) std::memcpy(values.data() + old_size, reader.position(), count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, reader.position() + 4 * i, 4);
            values[old_size + i] = std::bit_cast<float>(__builtin_bswap32(bits));
        }
    }
    reader.advance(count * 4);
    if (length % 4 != 0) {
        // The last value runs past the packed field's own length.
        reader.push_limit(length % 4);
        return reader.fail_short(4);
    }
    return true;
}

inline bool decode_packed_varints(Reader& reader, std::vector<std::uint32_t>& values) {
    std::size_t length = 0;
    if (!reader.read_length(length)) return false;
    const auto* outer = reader.push_limit(length);
    std::size_t count = 0;
    // Only the final byte of a varint is below 0x80, so counting those bytes gives the value count
    // to reserve. For example, bytes 96 01 05 count 2 values.
    for (std::size_t i = 0; i < length; ++i) count += reader.position()[i] < 0x80;
    values.reserve(values.size() + count);
    while (!reader.at_limit()) {
        std::uint64_t value = 0;
        if (!reader.read_varint(value)) return false;
        values.push_back(static_cast<std::uint32_t>(value));
    }
    reader.pop_limit(outer);
    return true;
}

template <typename F>
bool decode_value(Reader& reader, WireType wire_type, typename F::Value& value) {
    constexpr Kind kind = F::kind;
    // Packed kinds accept both the packed length-delimited form and one unpacked element per key.
    // Each occurrence appends to the vector.
    if constexpr (kind == Kind::PackedFloat) {
        if (wire_type == WireType::LengthDelimited) return decode_packed_floats(reader, value);
        if (wire_type != WireType::ThirtyTwoBit) return reader.fail_wire_type(wire_type, F::wire_type);
        std::uint32_t bits = 0;
        if (!reader.read_fixed32(bits)) return false;
        value.push_back(std::bit_cast<float>(bits));
        return true;
    } else if constexpr (kind == Kind::PackedUint32) {
        if (wire_type == WireType::LengthDelimited) return decode_packed_varints(reader, value);
        if (wire_type != WireType::Varint) return reader.fail_wire_type(wire_type, F::wire_type);
        std::uint64_t raw = 0;
        if (!reader.read_varint(raw)) return false;
        value.push_back(static_cast<std::uint32_t>(raw));
        return true;
    } else {
        // Every other kind needs exactly the wire type its descriptor declares.
        if (wire_type != F::wire_type) [[unlikely]]
            return reader.fail_wire_type(wire_type, F::wire_type);
        if constexpr (F::wire_type == WireType::Varint) {
            std::uint64_t raw = 0;
            if (!reader.read_varint(raw)) return false;
            if constexpr (kind == Kind::Bool)
                value = raw != 0;
            else if constexpr (kind == Kind::Uint32)
                value = static_cast<std::uint32_t>(raw);
            else if constexpr (kind == Kind::Uint64)
                value = raw;
            else if constexpr (kind == Kind::Sint32)
                value = zigzag_decode(static_cast<std::uint32_t>(raw));
            else
                value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));  // int32, enum
            return true;
        } else if constexpr (kind == Kind::Float) {
            std::uint32_t bits = 0;
            if (!reader.read_fixed32(bits)) return false;
            value = std::bit_cast<float>(bits);
            return true;
        } else if constexpr (kind == Kind::String || kind == Kind::Bytes) {
            std::size_t length = 0;
            if (!reader.read_length(length)) return false;
            const auto* data = reinterpret_cast<const char*>(reader.position());
            if constexpr (kind == Kind::String) {
                // Strings are validated as UTF-8 before being copied, so a failed check leaves the
                // member untouched.
                if (!core::is_valid_utf8({data, length}))
                    return reader.fail("invalid string value: data is not UTF-8 encoded");
            }
            value.assign(data, data + length);
            reader.advance(length);
            return true;
        } else if constexpr (kind == Kind::Message) {
            // A repeated occurrence of a singular message merges into the existing sub-message
            // instead of replacing it.
            return decode_nested(reader, value.get_or_create());
        } else {
            static_assert(kind == Kind::RepeatedMessage);
            // Each occurrence appends a new element and decodes into it.
            return decode_nested(reader, value.emplace_back());
        }
    }
}

template <Described M, std::size_t I>
bool decode_member(Reader& reader, WireType wire_type, M& message) {
    using F = FieldAt<M, I>;
    // fail_in runs only when the value failed, adding this message and field as a frame while the
    // error unwinds outward.
    return decode_value<F>(reader, wire_type, F::get(message)) ||
           reader.fail_in(descriptor_of<M>.name, field_at<M, I>().name);
}

// Reads the value into the field numbered `key.number`; `known` tells whether M has one.
template <Described M, std::size_t... I>
bool decode_field(Reader& reader, Key key, M& message, bool& known, std::index_sequence<I...>) {
    // The `||` fold stops at the first field whose number matches. The comma makes a matched
    // clause true even when decoding failed, so `known` means "number matched" and `ok` carries
    // the decode result. With fields 1 and 3 and key 3, clause one is false and clause two
    // decodes.
    bool ok = true;
    known = ((key.number == FieldAt<M, I>::number &&
              (ok = decode_member<M, I>(reader, key.wire_type, message), true)) ||
             ...);
    return ok;
}

}  // namespace detail

// Merges the fields up to the reader's limit into `message`.
template <Described M>
bool decode_body(Reader& reader, M& message) {
    // The index sequence follows declaration order over every field, giving decode_field one
    // compile-time comparison per field.
    constexpr auto indices = std::make_index_sequence<decltype(descriptor_of<M>)::size>{};
    while (!reader.at_limit()) {
        Key key{};
        if (!reader.read_key(key)) return false;
        bool known = false;
        if (!detail::decode_field(reader, key, message, known, indices)) return false;
        // A key whose number matches no field has its value skipped according to its wire type.
        if (!known && !reader.skip_value(key)) return false;
    }
    return true;
}

// Decodes into `message` where it stands (a reply is large, and moving it is not free); on
// failure it keeps what was read.
template <Described M>
std::optional<DecodeError> decode_into(std::span<const std::uint8_t> bytes, M& message) {
    Reader reader(bytes.data(), bytes.data() + bytes.size());
    // A failed decode_body has stored its error in the reader, and that error is moved out here.
    if (!wire::decode_body(reader, message)) return std::move(*reader.error());
    return std::nullopt;
}

template <Described M>
core::Result<M, DecodeError> decode(std::span<const std::uint8_t> bytes) {
    // Decodes into a fresh default message and returns it whole, or returns only the error.
    M message;
    if (auto error = decode_into(bytes, message)) return core::Err{std::move(*error)};
    return message;
}

}  // namespace tolvo_sdk::proto::wire
