#pragma once
// The ten enum classes handed to Python.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "python/py/class_builder.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python {

enum class EnumKind : std::uint8_t {
    ConnectionState,
    MsgType,
    ImuSr,
    EegFt,
    WearDetectionMode,
    AncMode,
    AncLevel,
    VolumeKeyAction,
    KeyAction,
    ContactQuality,
};

// The shared object of the variant of `kind` whose value is `value` (new reference);
// empty with ValueError set when no variant has that value.
py::Ref enum_variant(EnumKind kind, std::int64_t value);

// Borrowed; created on first use; nullptr with a Python error set on failure.
PyTypeObject* enum_type(EnumKind kind);

std::optional<EnumKind> enum_kind_named(std::string_view class_name);

// The nine enum classes that are module attributes; ContactQuality is reached only
// through the records that carry it.
std::span<const py::ClassEntry> enum_class_entries();

}  // namespace tolvo_sdk::python
