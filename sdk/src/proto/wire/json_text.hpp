#pragma once
// Compact proto3-style JSON of a message: camel-case keys in declaration order, defaults
// and absent members left out, enums by protocol name, 64-bit integers and bytes (Base64) as
// strings. An enum value without a protocol name fails the whole rendering.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "proto/wire/debug_text.hpp"
#include "proto/wire/descriptor.hpp"

namespace tolvo_sdk::proto::wire {

void write_json_str(std::string& out, std::string_view text);
void write_json_base64(std::string& out, std::span<const std::uint8_t> bytes);
void write_json_float(std::string& out, float value);
// False, with the failure text in `error`, when the value has no protocol name.
bool write_json_enum(std::string& out, const EnumTable& table, std::int32_t value, std::string& error);

template <Described M>
bool write_json(std::string& out, const M& message, std::string& error);

namespace detail {

template <typename F>
bool write_json_value(std::string& out, const F& field, const typename F::Value& value, std::string& error) {
    constexpr Kind kind = F::kind;
    if constexpr (kind == Kind::Bool) {
        out += "true";  // false is a default and never reaches here
    } else if constexpr (kind == Kind::Enum) {
        return write_json_enum(out, *field.enum_table, value, error);
    } else if constexpr (kind == Kind::Uint64) {
        out += '"';
        write_debug_int(out, value);
        out += '"';
    } else if constexpr (kind == Kind::Uint32 || kind == Kind::Int32 || kind == Kind::Sint32) {
        write_debug_int(out, value);
    } else if constexpr (kind == Kind::Float) {
        write_json_float(out, value);
    } else if constexpr (kind == Kind::String) {
        write_json_str(out, value);
    } else if constexpr (kind == Kind::Bytes) {
        write_json_base64(out, value);
    } else if constexpr (kind == Kind::Message) {
        return wire::write_json(out, *value, error);
    } else {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            if constexpr (kind == Kind::RepeatedMessage) {
                if (!wire::write_json(out, element, error)) return false;
            } else if constexpr (kind == Kind::PackedFloat) {
                write_json_float(out, element);
            } else {
                write_debug_int(out, element);
            }
        }
        out += ']';
    }
    return true;
}

}  // namespace detail

template <Described M>
bool write_json(std::string& out, const M& message, std::string& error) {
    out += '{';
    bool first = true;
    bool ok = true;
    for_each_field<M>([&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if (!ok || is_default_value<F>(field.get(message))) return;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += field.json_name.view();
        out += "\":";
        ok = detail::write_json_value(out, field, field.get(message), error);
    });
    out += '}';
    return ok;
}

}  // namespace tolvo_sdk::proto::wire
