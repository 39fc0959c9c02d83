#pragma once
// The ten enum classes handed to Python.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "python/py/class_builder.hpp"
#include "python/py/enum_class.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/schema_enums.hpp"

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

namespace enum_defs {

using py::EnumClassDef;
using py::EnumVariant;
using py::ValueWidth;

// The module's own variants; the classes that are schema enums take theirs from tolvo.proto
// (schema_enums.hpp).
inline constexpr EnumVariant kConnectionStateVariants[] = {
    {"Disconnected", 0}, {"Connecting", 1}, {"Connected", 2}, {"Disconnecting", 3}};
inline constexpr EnumVariant kMsgTypeVariants[] = {{"Tolvo", 2}, {"Odrel", 15}};
inline constexpr EnumVariant kEegFtVariants[] = {
    {"None", 0}, {"EegFilter50hz", 1}, {"EegFilter60hz", 2}, {"EegFilterBandpass", 4}};
inline constexpr EnumVariant kKeyActionVariants[] = {
    {"None", 0},     {"PlayPause", 1},  {"NextTrack", 2},      {"PrevTrack", 3},
    {"VolumeUp", 4}, {"VolumeDown", 5}, {"VoiceAssistant", 6}, {"AncToggle", 7}};

inline constexpr EnumClassDef kConnectionState{
    "ConnectionState",
    "BLE connection states, kept as local definitions for Python and converted from the BLE core's types.",
    ValueWidth::U8, false, kConnectionStateVariants};
inline constexpr EnumClassDef kMsgType{"MsgType", "", ValueWidth::U8, true, kMsgTypeVariants};
inline constexpr EnumClassDef kImuSr{"ImuSr", "", ValueWidth::U16, true, schema_enums::kImuSrVariants};
inline constexpr EnumClassDef kEegFt{"EegFt", "", ValueWidth::U8, true, kEegFtVariants};
inline constexpr EnumClassDef kWearDetectionMode{"WearDetectionMode", "", ValueWidth::U8, true,
                                                 schema_enums::kWearDetectionModeVariants};
inline constexpr EnumClassDef kAncMode{"AncMode", "", ValueWidth::U8, true, schema_enums::kAncModeVariants};
inline constexpr EnumClassDef kAncLevel{"AncLevel", "", ValueWidth::U8, true,
                                        schema_enums::kAncLevelVariants};
inline constexpr EnumClassDef kVolumeKeyAction{"VolumeKeyAction", "", ValueWidth::U8, true,
                                               schema_enums::kVolumeKeyActionVariants};
inline constexpr EnumClassDef kKeyAction{"KeyAction", "", ValueWidth::U32, true, kKeyActionVariants};
inline constexpr EnumClassDef kContactQuality{"ContactQuality", "Electrode contact quality.", ValueWidth::I64,
                                              false, schema_enums::kContactQualityVariants};

template <const EnumClassDef& Def>
constexpr py::ClassEntry class_entry() {
    return {Def.name, &py::EnumClass<Def>::type};
}

}  // namespace enum_defs

// The nine enum classes that are module attributes; ContactQuality is reached only
// through the records that carry it.
inline constexpr std::array kEnumClasses{
    enum_defs::class_entry<enum_defs::kConnectionState>(),
    enum_defs::class_entry<enum_defs::kMsgType>(),
    enum_defs::class_entry<enum_defs::kImuSr>(),
    enum_defs::class_entry<enum_defs::kEegFt>(),
    enum_defs::class_entry<enum_defs::kWearDetectionMode>(),
    enum_defs::class_entry<enum_defs::kAncMode>(),
    enum_defs::class_entry<enum_defs::kAncLevel>(),
    enum_defs::class_entry<enum_defs::kVolumeKeyAction>(),
    enum_defs::class_entry<enum_defs::kKeyAction>(),
};

}  // namespace tolvo_sdk::python
