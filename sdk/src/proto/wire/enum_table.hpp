#pragma once
// A protocol enum's name table; the schema generator writes one per enum beside its named
// int32 constants. Enum-typed members are plain std::int32_t so that numbers the table does
// not name survive a decode and re-encode.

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
