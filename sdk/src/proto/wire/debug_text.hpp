/*
 * Walks a described message's fields in declaration order to produce its log form. write_debug
 * emits the message name and then each field's debug_name and value. write_debug_value picks a
 * writer per field kind at compile time and recurses back into write_debug for nested and repeated
 * messages.
 */
#pragma once
// The log form of messages and values: `Name { member: value, ... }` with every member,
// absent nested members as None, present ones as Some(...), enums by name, lists in brackets.

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/debug_quote.hpp"
#include "core/float_text.hpp"
#include "proto/wire/descriptor.hpp"

namespace tolvo_sdk::proto::wire {

using core::write_debug_float;
using core::write_debug_str;
// Bytes as a list of decimal numbers: [1, 2, 3].
void write_debug_bytes(std::string& out, std::span<const std::uint8_t> bytes);
// The value's name when the table names it, else the number.
void write_debug_enum(std::string& out, const EnumTable& table, std::int32_t value);
std::string enum_debug_name(const EnumTable& table, std::int32_t value);

template <typename T>
requires std::is_integral_v<T>
void write_debug_int(std::string& out, T value) {
    // 24 chars covers the widest 64-bit integer: 20 digits for the largest uint64 value, or a sign
    // plus 19 digits.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

template <Described M>
void write_debug(std::string& out, const M& message);

namespace detail {

template <typename F>
void write_debug_value(std::string& out, const F& field, const typename F::Value& value) {
    // Every branch is resolved at compile time, so each field instantiates only the writer that
    // matches its kind.
    constexpr Kind kind = F::kind;
    if constexpr (kind == Kind::Bool) {
        out += value ? "true" : "false";
    } else if constexpr (kind == Kind::Enum) {
        write_debug_enum(out, *field.enum_table, value);
    } else if constexpr (kind == Kind::Uint32 || kind == Kind::Uint64 || kind == Kind::Int32 ||
                         kind == Kind::Sint32) {
        write_debug_int(out, value);
    } else if constexpr (kind == Kind::Float) {
        write_debug_float(out, value);
    } else if constexpr (kind == Kind::String) {
        write_debug_str(out, value);
    } else if constexpr (kind == Kind::Bytes) {
        write_debug_bytes(out, value);
    } else if constexpr (kind == Kind::Message) {
        // An absent nested member prints as None and stops there, without calling write_debug.
        if (!value.has_value()) {
            out += "None";
            return;
        }
        out += "Some(";
        wire::write_debug(out, *value);
        out += ')';
    } else {
        // The remaining kinds are the lists: repeated messages and packed floats or uint32s, each
        // element written with its own writer.
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            if constexpr (kind == Kind::RepeatedMessage)
                wire::write_debug(out, element);
            else if constexpr (kind == Kind::PackedFloat)
                write_debug_float(out, element);
            else
                write_debug_int(out, element);
        }
        out += ']';
    }
}

}  // namespace detail

template <Described M>
void write_debug(std::string& out, const M& message) {
    out += descriptor_of<M>.name;
    out += " { ";
    bool first = true;
    // The first flag puts ", " only between members, and a message with no fields prints as `Name
    // {  }`.
    for_each_field<M>([&](const auto& field) {
        if (!first) out += ", ";
        first = false;
        out += field.debug_name;
        out += ": ";
        detail::write_debug_value(out, field, field.get(message));
    });
    out += " }";
}

}  // namespace tolvo_sdk::proto::wire
