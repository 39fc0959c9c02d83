#include "python/enums.hpp"

#include <array>

namespace tolvo_sdk::python {
namespace {

using namespace enum_defs;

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

// The published classes are the kinds before ContactQuality, in the same order.
constexpr bool published_in_kind_order() {
    if (kEnums.back().name != "ContactQuality" || kEnumClasses.size() != kEnums.size() - 1) return false;
    for (std::size_t i = 0; i < kEnumClasses.size(); ++i)
        if (kEnumClasses[i].name != kEnums[i].name) return false;
    return true;
}
static_assert(published_in_kind_order());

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

}  // namespace tolvo_sdk::python
