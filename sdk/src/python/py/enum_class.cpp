#include "python/py/enum_class.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "python/py/arguments.hpp"
#include "python/py/convert.hpp"
#include "python/py/static_text.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python::py::enum_detail {
namespace {

EnumObject* as_enum(PyObject* object) {
    return reinterpret_cast<EnumObject*>(object);
}

template <typename T>
std::optional<std::int64_t> integer_as(PyObject* object) {
    auto value = Converter<T>::from_python(object);
    if (!value) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

// `object` as an integer of the class's value width; nothing when it is no integer or
// does not fit.
std::optional<std::int64_t> integer_in_width(ValueWidth width, PyObject* object) {
    switch (width) {
        case ValueWidth::U8:
            return integer_as<std::uint8_t>(object);
        case ValueWidth::U16:
            return integer_as<std::uint16_t>(object);
        case ValueWidth::U32:
            return integer_as<std::uint32_t>(object);
        case ValueWidth::I64:
            return integer_as<std::int64_t>(object);
    }
    return std::nullopt;
}

std::uint64_t low_bits_mask(ValueWidth width) {
    switch (width) {
        case ValueWidth::U8:
            return 0xFF;
        case ValueWidth::U16:
            return 0xFFFF;
        case ValueWidth::U32:
            return 0xFFFF'FFFF;
        case ValueWidth::I64:
            break;
    }
    return ~std::uint64_t{0};
}

std::size_t constructor_variant(const EnumClassDef& def, std::int64_t argument) {
    const auto bits = static_cast<std::uint64_t>(argument) & low_bits_mask(def.width);
    for (std::size_t i = 0; i < def.variants.size(); ++i)
        if (static_cast<std::uint64_t>(def.variants[i].value) == bits) return i;
    return 0;
}

std::vector<PyType_Slot> type_slots(const EnumSlots& slots) {
    std::vector<PyType_Slot> type_slots{
        {Py_tp_repr, reinterpret_cast<void*>(slots.repr)},
        {Py_nb_int, reinterpret_cast<void*>(slots.to_int)},
        {Py_tp_richcompare, reinterpret_cast<void*>(slots.richcompare)},
    };
    if (slots.construct != nullptr)
        type_slots.push_back({Py_tp_new, reinterpret_cast<void*>(slots.construct)});
    if (slots.getsets != nullptr) type_slots.push_back({Py_tp_getset, slots.getsets});
    return type_slots;
}

}  // namespace

bool ensure_created(const EnumClassDef& def, const EnumSlots& slots, EnumClassState& state) {
    if (state.type != nullptr) return true;
    const auto doc =
        def.constructible ? docstring(std::string(def.name) + "(value)", def.help) : std::string(def.help);
    const unsigned int flags =
        Py_TPFLAGS_DEFAULT | (def.constructible ? Py_TPFLAGS_BASETYPE : Py_TPFLAGS_DISALLOW_INSTANTIATION);
    auto type = create_class({def.name, doc, sizeof(EnumObject), flags, type_slots(slots)});
    if (!type) return false;

    std::array<Ref, kMaxVariants> variants;
    for (std::size_t i = 0; i < def.variants.size(); ++i) {
        auto object = Ref::steal(allocate_instance(reinterpret_cast<PyTypeObject*>(type.get())));
        if (!object) return false;
        as_enum(object.get())->value = def.variants[i].value;
        const std::string name(def.variants[i].name);
        if (PyObject_SetAttrString(type.get(), name.c_str(), object.get()) < 0) return false;
        variants[i] = std::move(object);
    }
    // Creating the type runs interpreter code, which may let another thread finish first.
    if (state.type != nullptr) return true;
    state.type = type.release();
    for (std::size_t i = 0; i < def.variants.size(); ++i) state.variants[i] = variants[i].release();
    return true;
}

PyObject* variant_for_value(const EnumClassDef& def, const EnumClassState& state, std::int64_t value) {
    for (std::size_t i = 0; i < def.variants.size(); ++i) {
        if (def.variants[i].value != value) continue;
        Py_INCREF(state.variants[i]);
        return state.variants[i];
    }
    return raise(PyExc_ValueError, fmt::format("{} has no variant with the value {}", def.name, value));
}

PyObject* repr(const EnumClassDef& def, PyObject* self) {
    const auto value = as_enum(self)->value;
    for (const auto& variant : def.variants)
        if (variant.value == value) return to_python(fmt::format("{}.{}", def.name, variant.name)).release();
    return to_python(fmt::format("{}({})", def.name, value)).release();
}

PyObject* to_int(PyObject* self) {
    return PyLong_FromLongLong(as_enum(self)->value);
}

PyObject* richcompare(const EnumClassDef& def, PyTypeObject* type, PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    const auto other_value = PyObject_TypeCheck(other, type) ? std::optional(as_enum(other)->value)
                                                             : integer_in_width(def.width, other);
    if (!other_value) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = as_enum(self)->value == *other_value;
    return PyBool_FromLong((op == Py_EQ) == equal);
}

PyObject* construct(const EnumClassDef& def, PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter kParams[] = {{"value", false}};
    std::array<PyObject*, 1> bound{};
    if (!bind_arguments(def.name, kParams, args, kwargs, bound)) return nullptr;
    const auto argument = Converter<std::int64_t>::from_python(bound[0]);
    if (!argument) {
        prefix_type_error("value");
        return nullptr;
    }
    PyObject* object = allocate_instance(subtype);
    if (object == nullptr) return nullptr;
    as_enum(object)->value = def.variants[constructor_variant(def, *argument)].value;
    return object;
}

}  // namespace tolvo_sdk::python::py::enum_detail
