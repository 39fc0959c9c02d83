#pragma once
// One descriptor per message drives its encoded length, encoding, decoding, log form and
// JSON form. A descriptor lists the fields in declaration order; each field carries its
// number, kind, the member it lives in and its names for the three views.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/wire/boxed.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::wire {

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// Packed kinds are repeated scalars, written packed and read in either form.
enum class Kind : std::uint8_t {
    Bool,
    Uint32,
    Uint64,
    Int32,
    Sint32,
    Enum,
    Float,
    String,
    Bytes,
    Message,
    PackedFloat,
    PackedUint32,
    RepeatedMessage,
};

constexpr WireType wire_type_of(Kind kind) {
    switch (kind) {
        case Kind::Float:
            return WireType::ThirtyTwoBit;
        case Kind::String:
        case Kind::Bytes:
        case Kind::Message:
        case Kind::PackedFloat:
        case Kind::PackedUint32:
        case Kind::RepeatedMessage:
            return WireType::LengthDelimited;
        default:
            return WireType::Varint;
    }
}

// A name held by value, so that a descriptor computed at compile time can own derived names.
struct FixedName {
    static constexpr std::size_t kCapacity = 40;
    std::array<char, kCapacity> chars{};
    std::size_t size = 0;

    constexpr std::string_view view() const { return {chars.data(), size}; }
};

// The proto3 JSON name: underscores dropped, the letter after each one upper-cased.
constexpr FixedName json_name_of(std::string_view name) {
    FixedName out;
    bool upper_next = false;
    for (char c : name) {
        if (c == '_') {
            upper_next = true;
            continue;
        }
        if (upper_next && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper_next = false;
        if (out.size == FixedName::kCapacity) throw "field name too long for its JSON name";
        out.chars[out.size++] = c;
    }
    return out;
}

template <typename P>
struct MemberTraits;
template <typename C, typename V>
struct MemberTraits<V C::*> {
    using Owner = C;
    using Value = V;
};

template <typename T>
struct IsBoxed : std::false_type {};
template <typename T>
struct IsBoxed<Boxed<T>> : std::true_type {
    using Inner = T;
};

template <typename V>
consteval Kind deduce_kind() {
    if constexpr (std::is_same_v<V, bool>)
        return Kind::Bool;
    else if constexpr (std::is_same_v<V, std::uint32_t>)
        return Kind::Uint32;
    else if constexpr (std::is_same_v<V, std::uint64_t>)
        return Kind::Uint64;
    else if constexpr (std::is_same_v<V, float>)
        return Kind::Float;
    else if constexpr (std::is_same_v<V, std::string>)
        return Kind::String;
    else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
        return Kind::Bytes;
    else if constexpr (std::is_same_v<V, std::vector<float>>)
        return Kind::PackedFloat;
    else if constexpr (std::is_same_v<V, std::vector<std::uint32_t>>)
        return Kind::PackedUint32;
    else if constexpr (IsBoxed<V>::value)
        return Kind::Message;
    else if constexpr (std::is_class_v<typename V::value_type>)
        return Kind::RepeatedMessage;
    else
        static_assert(sizeof(V) == 0, "int32 members need int32_field, sint32_field or enum_field");
}

template <std::uint32_t Number, auto Member, Kind K>
struct Field {
    using Owner = typename MemberTraits<decltype(Member)>::Owner;
    using Value = typename MemberTraits<decltype(Member)>::Value;
    static constexpr std::uint32_t number = Number;
    static constexpr Kind kind = K;
    static constexpr WireType wire_type = wire_type_of(K);
    static constexpr std::uint32_t key = (Number << 3) | static_cast<std::uint32_t>(wire_type);

    static_assert(Number >= 1 && Number < (1u << 29), "field number out of range");

    std::string_view name;        // schema name: decode errors
    std::string_view debug_name;  // log form
    FixedName json_name;
    const EnumTable* enum_table = nullptr;

    static Value& get(Owner& message) { return message.*Member; }
    static const Value& get(const Owner& message) { return message.*Member; }

    // For members whose log name differs from the schema name.
    constexpr Field debug_as(std::string_view name_in_log) const {
        Field copy = *this;
        copy.debug_name = name_in_log;
        return copy;
    }
};

// True when the value is not sent: scalars at their default, absent members, empty lists.
template <typename F>
bool is_default_value(const typename F::Value& value) {
    if constexpr (F::kind == Kind::Message)
        return !value.has_value();
    else if constexpr (F::kind == Kind::Float)
        return value == 0.0f;  // NaN is sent, -0.0 is not
    else if constexpr (requires { value.empty(); })
        return value.empty();
    else
        return value == 0;
}

template <std::uint32_t Number, auto Member>
constexpr auto field(std::string_view name) {
    constexpr Kind kind = deduce_kind<typename MemberTraits<decltype(Member)>::Value>();
    return Field<Number, Member, kind>{name, name, json_name_of(name)};
}

template <std::uint32_t Number, auto Member>
constexpr auto int32_field(std::string_view name) {
    return Field<Number, Member, Kind::Int32>{name, name, json_name_of(name)};
}

template <std::uint32_t Number, auto Member>
constexpr auto sint32_field(std::string_view name) {
    return Field<Number, Member, Kind::Sint32>{name, name, json_name_of(name)};
}

template <std::uint32_t Number, auto Member>
constexpr auto enum_field(std::string_view name, const EnumTable& table) {
    return Field<Number, Member, Kind::Enum>{name, name, json_name_of(name), &table};
}

template <typename... Fields>
struct MessageDescriptor {
    std::string_view name;
    std::tuple<Fields...> fields;

    static constexpr std::size_t size = sizeof...(Fields);

    // Field indices in ascending number order: the order of the encoding.
    static constexpr std::array<std::size_t, size> number_order() {
        std::array<std::size_t, size> order{};
        constexpr std::array<std::uint32_t, size> numbers{Fields::number...};
        for (std::size_t i = 0; i < size; ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
        for (std::size_t i = 1; i < size; ++i)
            if (numbers[order[i]] == numbers[order[i - 1]]) throw "duplicate field number";
        return order;
    }
};

template <typename... Fields>
constexpr MessageDescriptor<Fields...> message(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

template <typename M>
concept Described = requires {
    M::descriptor();
};

template <typename M, typename D>
struct FieldsBelongTo : std::false_type {};
template <typename M, typename... Fields>
struct FieldsBelongTo<M, MessageDescriptor<Fields...>>
    : std::bool_constant<(std::is_same_v<typename Fields::Owner, M> && ...)> {};

template <typename M, typename D>
constexpr D checked_descriptor(D descriptor) {
    static_assert(FieldsBelongTo<M, D>::value, "every field must name a member of its own message");
    return descriptor;
}

template <Described M>
inline constexpr auto descriptor_of = checked_descriptor<M>(M::descriptor());

template <Described M>
inline constexpr auto number_order_of = decltype(descriptor_of<M>)::number_order();

// Calls `fn(field)` for every field of M in declaration order.
template <Described M, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... fields) { (fn(fields), ...); }, descriptor_of<M>.fields);
}

template <Described M, std::size_t I>
constexpr const auto& field_at() {
    return std::get<I>(descriptor_of<M>.fields);
}

// The type of M's I-th field, which carries its number, kind and member.
template <Described M, std::size_t I>
using FieldAt = std::remove_cvref_t<decltype(std::get<I>(descriptor_of<M>.fields))>;

}  // namespace tolvo_sdk::proto::wire
