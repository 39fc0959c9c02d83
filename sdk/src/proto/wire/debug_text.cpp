/*
 * Holds the non-template pieces of the log form: byte lists printed as bracketed decimals, and
 * enum values printed by name with a numeric fallback.
 */
#include "proto/wire/debug_text.hpp"

namespace tolvo_sdk::proto::wire {

void write_debug_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ", ";
        write_debug_int(out, bytes[i]);
    }
    out += ']';
}

// A value the table does not name (say 7) prints as the bare number 7, so unknown enum values
// still appear in logs.
void write_debug_enum(std::string& out, const EnumTable& table, std::int32_t value) {
    if (const auto* named = table.find(value))
        out += named->name;
    else
        write_debug_int(out, value);
}

std::string enum_debug_name(const EnumTable& table, std::int32_t value) {
    std::string out;
    write_debug_enum(out, table, value);
    return out;
}

}  // namespace tolvo_sdk::proto::wire
