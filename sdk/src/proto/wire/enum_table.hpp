#pragma once
// Protocol enums: named int32 constants plus a table of their names. Enum-typed members are
// plain std::int32_t so that numbers the table does not name survive a decode and re-encode.

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvo_sdk::proto::wire {

struct EnumValue {
    std::int32_t number;
    std::string_view name;       // the log name
    std::string_view json_name;  // empty when the value has none
};

struct EnumTable {
    std::string_view name;
    std::span<const EnumValue> values;

    constexpr const EnumValue* find(std::int32_t number) const {
        for (const auto& value : values)
            if (value.number == number) return &value;
        return nullptr;
    }
};

}  // namespace tolvo_sdk::proto::wire

// Defines namespace `Enum` holding one constant per value and `Enum::table`, from an X-macro
// list whose entries are X(Name, number, "JSON_NAME"), the JSON name "" when there is none.
#define TOLVO_PROTO_ENUM_CONSTANT(name, number, json) inline constexpr std::int32_t name = number;
#define TOLVO_PROTO_ENUM_ENTRY(name, number, json) ::tolvo_sdk::proto::wire::EnumValue{number, #name, json},
#define TOLVO_PROTO_DEFINE_ENUM(Enum, VALUES)                                                         \
    namespace Enum {                                                                                  \
    VALUES(TOLVO_PROTO_ENUM_CONSTANT)                                                                 \
    inline constexpr ::tolvo_sdk::proto::wire::EnumValue values[] = {VALUES(TOLVO_PROTO_ENUM_ENTRY)}; \
    inline constexpr ::tolvo_sdk::proto::wire::EnumTable table{#Enum, values};                        \
    }
