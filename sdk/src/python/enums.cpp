#include "python/enums.hpp"

#include <array>

#include "python/py/enum_class.hpp"
#include "python/schema_enums.hpp"

namespace tolvo_sdk::python {
namespace {

using py::EnumClassDef;
using py::EnumVariant;
using py::ValueWidth;

// The module's own variants; the classes that are schema enums take theirs from tolvo.proto
// (schema_enums.hpp).
constexpr EnumVariant kConnectionStateVariants[] = {
    {"Disconnected", 0}, {"Connecting", 1}, {"Connected", 2}, {"Disconnecting", 3}};
constexpr EnumVariant kMsgTypeVariants[] = {{"Tolvo", 2}, {"Odrel", 15}};
constexpr EnumVariant kEegFtVariants[] = {
    {"None", 0}, {"EegFilter50hz", 1}, {"EegFilter60hz", 2}, {"EegFilterBandpass", 4}};
constexpr EnumVariant kKeyActionVariants[] = {{"None", 0},           {"PlayPause", 1}, {"NextTrack", 2},
                                              {"PrevTrack", 3},      {"VolumeUp", 4},  {"VolumeDown", 5},
                                              {"VoiceAssistant", 6}, {"AncToggle", 7}};

constexpr EnumClassDef kConnectionState{
    "ConnectionState",
    "BLE connection states, kept as local definitions for Python and converted from the BLE core's types.",
    ValueWidth::U8, false, kConnectionStateVariants};
constexpr EnumClassDef kMsgType{"MsgType", "", ValueWidth::U8, true, kMsgTypeVariants};
constexpr EnumClassDef kImuSr{"ImuSr", "", ValueWidth::U16, true, schema_enums::kImuSrVariants};
constexpr EnumClassDef kEegFt{"EegFt", "", ValueWidth::U8, true, kEegFtVariants};
constexpr EnumClassDef kWearDetectionMode{"WearDetectionMode", "", ValueWidth::U8, true,
                                          schema_enums::kWearDetectionModeVariants};
constexpr EnumClassDef kAncMode{"AncMode", "", ValueWidth::U8, true, schema_enums::kAncModeVariants};
constexpr EnumClassDef kAncLevel{"AncLevel", "", ValueWidth::U8, true, schema_enums::kAncLevelVariants};
constexpr EnumClassDef kVolumeKeyAction{"VolumeKeyAction", "", ValueWidth::U8, true,
                                        schema_enums::kVolumeKeyActionVariants};
constexpr EnumClassDef kKeyAction{"KeyAction", "", ValueWidth::U32, true, kKeyActionVariants};
constexpr EnumClassDef kContactQuality{"ContactQuality", "Electrode contact quality.", ValueWidth::I64, false,
                                       schema_enums::kContactQualityVariants};

struct EnumAccess {
    std::string_view name;
    PyTypeObject* (*type)();
    py::Ref (*variant)(std::int64_t);
};

template <const EnumClassDef& Def>
constexpr EnumAccess access() {
    return {Def.name, &py::EnumClass<Def>::type, &py::EnumClass<Def>::variant};
}

// Indexed by EnumKind.
constexpr std::array kEnums{
    access<kConnectionState>(),   access<kMsgType>(),        access<kImuSr>(),    access<kEegFt>(),
    access<kWearDetectionMode>(), access<kAncMode>(),        access<kAncLevel>(), access<kVolumeKeyAction>(),
    access<kKeyAction>(),         access<kContactQuality>(),
};

// ContactQuality, last, is reached only through records.
static_assert(kEnums.back().name == "ContactQuality");
constexpr auto kRegisteredEnums = [] {
    std::array<py::ClassEntry, kEnums.size() - 1> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {kEnums[i].name, kEnums[i].type};
    return entries;
}();

const EnumAccess& access_of(EnumKind kind) {
    return kEnums[static_cast<std::size_t>(kind)];
}

}  // namespace

py::Ref enum_variant(EnumKind kind, std::int64_t value) {
    return access_of(kind).variant(value);
}

PyTypeObject* enum_type(EnumKind kind) {
    return access_of(kind).type();
}

std::optional<EnumKind> enum_kind_named(std::string_view class_name) {
    for (std::size_t i = 0; i < kEnums.size(); ++i)
        if (kEnums[i].name == class_name) return static_cast<EnumKind>(i);
    return std::nullopt;
}

std::span<const py::ClassEntry> enum_class_entries() {
    return kRegisteredEnums;
}

}  // namespace tolvo_sdk::python
