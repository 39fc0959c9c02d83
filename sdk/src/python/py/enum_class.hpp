#pragma once
// Enum classes: a closed set of named variants with fixed integers. One shared object
// per variant, created with the type and kept for the life of the process; the class
// attributes are those objects. A class with a constructor maps any integer onto a
// variant through the low bits of its two's-complement form.
//
// Equality compares with instances of the class and with integers that fit the class's
// value width (ints, bools, objects with __index__); anything else is NotImplemented.
// No hash, no ordering, no __index__: int(x) and x.int_value give the number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "python/py/class_builder.hpp"
#include "python/py/errors.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python::py {

enum class ValueWidth : std::uint8_t { U8, U16, U32, I64 };

struct EnumVariant {
    std::string_view name;
    std::int64_t value;
};

struct EnumClassDef {
    std::string_view name;
    std::string_view help;  // for a class with a constructor, after its "(value)" signature
    ValueWidth width;
    bool constructible;                     // X(value) and x.int_value
    std::span<const EnumVariant> variants;  // class-attribute order; the first is the constructor's fallback
};

namespace enum_detail {

inline constexpr std::size_t kMaxVariants = 8;

struct EnumObject {
    PyObject base;
    std::int64_t value;
};

// Created once, never destroyed: variants handed out may outlive every other reference.
struct EnumClassState {
    PyObject* type = nullptr;
    std::array<PyObject*, kMaxVariants> variants{};
};

struct EnumSlots {
    PyObject* (*repr)(PyObject*);
    PyObject* (*to_int)(PyObject*);
    PyObject* (*richcompare)(PyObject*, PyObject*, int);
    PyObject* (*construct)(PyTypeObject*, PyObject*, PyObject*);  // null without a constructor
    PyGetSetDef* getsets;                                         // null without int_value
};

bool ensure_created(const EnumClassDef& def, const EnumSlots& slots, EnumClassState& state);
PyObject* variant_for_value(const EnumClassDef& def, const EnumClassState& state, std::int64_t value);
PyObject* repr(const EnumClassDef& def, PyObject* self);
PyObject* to_int(PyObject* self);
PyObject* richcompare(const EnumClassDef& def, PyTypeObject* type, PyObject* self, PyObject* other, int op);
PyObject* construct(const EnumClassDef& def, PyTypeObject* subtype, PyObject* args, PyObject* kwargs);

}  // namespace enum_detail

template <const EnumClassDef& Def>
class EnumClass {
    static_assert(!Def.variants.empty() && Def.variants.size() <= enum_detail::kMaxVariants);

public:
    // Borrowed; created on first use; nullptr with a Python error set on failure.
    static PyTypeObject* type() {
        if (!enum_detail::ensure_created(Def, kSlots, state_)) return nullptr;
        return reinterpret_cast<PyTypeObject*>(state_.type);
    }

    // The shared object of the variant whose value is `value`; ValueError when none is.
    static Ref variant(std::int64_t value) {
        if (!enum_detail::ensure_created(Def, kSlots, state_)) return Ref{};
        return Ref::steal(enum_detail::variant_for_value(Def, state_, value));
    }

private:
    static PyObject* repr(PyObject* self) {
        return guarded([&] { return enum_detail::repr(Def, self); });
    }
    static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
        return enum_detail::richcompare(Def, reinterpret_cast<PyTypeObject*>(state_.type), self, other, op);
    }
    static PyObject* construct(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
        return guarded([&] { return enum_detail::construct(Def, subtype, args, kwargs); });
    }
    static PyObject* int_value(PyObject* self, void*) { return enum_detail::to_int(self); }

    static inline PyGetSetDef getsets_[] = {
        {"int_value", &int_value, nullptr, "The variant's integer value.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static inline const enum_detail::EnumSlots kSlots{
        &repr,
        &enum_detail::to_int,
        &richcompare,
        Def.constructible ? &construct : nullptr,
        Def.constructible ? getsets_ : nullptr,
    };
    static inline enum_detail::EnumClassState state_{};
};

}  // namespace tolvo_sdk::python::py
