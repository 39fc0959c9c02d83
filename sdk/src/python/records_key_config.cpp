// KeyConfig: the one record the application builds and changes itself.

#include <fmt/format.h>

#include <array>
#include <memory>
#include <string>

#include "python/py/arguments.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/to_python.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

using model::KeyConfig;

// Defines KeyConfig as a mutable Python class with four uint32 fields, all driven by one table.
// The same Field rows give the constructor's keyword names, the attribute getters and setters, and
// their docstrings. construct binds the arguments and converts each given one through field_value.
// Only then does it allocate the object and build the KeyConfig in place; dealloc destroys it
// before the memory is freed. The type is created on the first key_config_type call and kept in a
// static pointer, which make_key_config, key_config_of and the Converter all use. Conversion
// errors are rewritten to name the field.
struct Field {
    const char* name;
    std::uint32_t KeyConfig::*member;
    const char* doc;
};

constexpr Field kFields[] = {
    {"single_tap", &KeyConfig::single_tap, "单击动作代码（KeyAction 的 int_value）"},
    {"double_tap", &KeyConfig::double_tap, "双击动作代码（KeyAction 的 int_value）"},
    {"triple_tap", &KeyConfig::triple_tap, "三击动作代码（KeyAction 的 int_value）"},
    {"slide_mode", &KeyConfig::slide_mode, "滑动模式\n\n- 0: 未指定\n- 1: 音量\n- 2: 切歌\n- 3: 关闭"},
};
// Sizes the parameter, bound-argument and getset arrays, so one new row in kFields extends all of
// them.
constexpr std::size_t kFieldCount = std::size(kFields);

// Every parameter is optional; one left out keeps the value 0.
constexpr auto kParameters = [] {
    // Parameters take their names from the field rows, in kFields order.
    std::array<py::Parameter, kFieldCount> parameters{};
    for (std::size_t i = 0; i < kFieldCount; ++i) parameters[i] = {kFields[i].name, true};
    return parameters;
}();

// A signature line followed by "--" and a blank line is the form CPython reads as the text
// signature; the rest becomes the docstring.
constexpr std::string_view kDocstring =
    "KeyConfig(single_tap=0, double_tap=0, triple_tap=0, slide_mode=0)\n--\n\n按键配置结构体";

// The KeyConfig sits right after the object header. It is valid only between the construct_at
// after allocation and the destroy_at in dealloc.
struct KeyConfigObject {
    PyObject base;
    KeyConfig value;
};

// Meaningful only for objects of the KeyConfig type or a subclass.
KeyConfigObject* as_key_config(PyObject* object) {
    return reinterpret_cast<KeyConfigObject*>(object);
}

// Stays null until create_type succeeds; until then key_config_of rejects every object.
PyTypeObject* key_config_type_object = nullptr;  // kept for the life of the process

// Puts the field's name before the text of a refused value, whether it was refused for
// its type or for its range.
void name_field_in_error(std::string_view name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) return;
    auto refused = py::take_exception();
    py::raise(reinterpret_cast<PyObject*>(Py_TYPE(refused.get())),
              fmt::format("argument '{}': {}", name, py::to_text(refused.get())));
}

// Returns nullopt, with a Python error set, when the converter refuses the object.
std::optional<std::uint32_t> field_value(PyObject* object, const Field& field) {
    auto value = py::Converter<std::uint32_t>::from_python(object);
    if (!value) name_field_in_error(field.name);
    return value;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::PythonEntry entry;
    return py::guarded([&]() -> PyObject* {
        std::array<PyObject*, kFieldCount> bound{};
        // bound has one slot per field; a slot left null means that argument was not given.
        if (!py::bind_arguments("KeyConfig", kParameters, args, kwargs, bound)) return nullptr;
        KeyConfig config;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            // An omitted field keeps whatever the default-constructed KeyConfig holds.
            if (bound[i] == nullptr) continue;
            const auto value = field_value(bound[i], kFields[i]);
            // The first bad field ends construction before anything is allocated, so nothing needs
            // to be freed.
            if (!value) return nullptr;
            config.*kFields[i].member = *value;
        }
        auto* object = py::allocate_instance(type);
        // The KeyConfig is built only when allocation succeeded; a null result carries the
        // allocation error.
        if (object != nullptr) std::construct_at(&as_key_config(object)->value, config);
        return object;
    });
}

// closure is the Field row stored in getsets, which selects the member to read.
PyObject* get_field(PyObject* self, void* closure) {
    const auto& field = *static_cast<const Field*>(closure);
    py::PythonEntry entry;
    return py::to_python(as_key_config(self)->value.*field.member).release();
}

int set_field(PyObject* self, PyObject* value, void* closure) {
    const auto& field = *static_cast<const Field*>(closure);
    py::PythonEntry entry;
    // A null value means del on the attribute. It is refused, so each field keeps holding a
    // number.
    if (value == nullptr) {
        py::raise(PyExc_AttributeError, fmt::format("can't delete attribute '{}'", field.name));
        return -1;
    }
    const auto converted = field_value(value, field);
    if (!converted) return -1;
    // Written only after the conversion succeeds, so a refused value leaves the old value in
    // place.
    as_key_config(self)->value.*field.member = *converted;
    return 0;
}

PyObject* repr(PyObject* self) {
    py::PythonEntry entry;
    return py::guarded([&] {
        const auto& c = as_key_config(self)->value;
        return py::to_python(
                   fmt::format("KeyConfig(single_tap={}, double_tap={}, triple_tap={}, slide_mode={})",
                               c.single_tap, c.double_tap, c.triple_tap, c.slide_mode))
            .release();
    });
}

// Destroys the in-place KeyConfig before its memory is released; the reverse order would touch
// freed memory.
void dealloc(PyObject* self) {
    std::destroy_at(&as_key_config(self)->value);
    py::free_instance(self);
}

// The extra, zero-filled last entry ends the table, as CPython requires. The const_cast only fits
// the void* closure slot; get_field and set_field read the row through a const pointer.
std::array<PyGetSetDef, kFieldCount + 1> getsets = [] {
    std::array<PyGetSetDef, kFieldCount + 1> table{};
    for (std::size_t i = 0; i < kFieldCount; ++i)
        table[i] = {kFields[i].name, &get_field, &set_field, kFields[i].doc, const_cast<Field*>(&kFields[i])};
    return table;
}();

void create_type() {
    auto created = py::create_class({
        "KeyConfig",
        kDocstring,
        sizeof(KeyConfigObject),
        Py_TPFLAGS_DEFAULT,
        {
            {Py_tp_new, reinterpret_cast<void*>(&construct)},
            {Py_tp_getset, getsets.data()},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        },
    });
    // The type is kept only on success. On failure the pointer stays null and the next
    // key_config_type call tries again. Releasing the Ref hands its reference to the static
    // pointer for the life of the process.
    if (created && key_config_type_object == nullptr)
        key_config_type_object = reinterpret_cast<PyTypeObject*>(created.release());
}

}  // namespace

PyTypeObject* key_config_type() {
    if (key_config_type_object == nullptr) create_type();
    return key_config_type_object;
}

// Builds a KeyConfig object from C++ without running construct. An empty Ref means the type or the
// instance could not be made.
py::Ref make_key_config(KeyConfig config) {
    auto* type = key_config_type();
    if (type == nullptr) return py::Ref{};
    auto object = py::Ref::steal(py::allocate_instance(type));
    if (object) std::construct_at(&as_key_config(object.get())->value, config);
    return object;
}

// Before the type exists no KeyConfig can exist, so null is returned without a check.
// PyObject_TypeCheck also accepts subclasses.
const KeyConfig* key_config_of(PyObject* object) {
    if (key_config_type_object == nullptr || !PyObject_TypeCheck(object, key_config_type_object))
        return nullptr;
    return &as_key_config(object)->value;
}

}  // namespace tolvo_sdk::python

namespace tolvo_sdk::python::py {

// Copies the config out of a KeyConfig object. Any other object raises TypeError naming its type.
std::optional<model::KeyConfig> Converter<model::KeyConfig>::from_python(PyObject* object) {
    if (const auto* config = key_config_of(object)) return *config;
    raise(PyExc_TypeError, fmt::format("'{}' object cannot be converted to 'KeyConfig'", type_name(object)));
    return std::nullopt;
}

}  // namespace tolvo_sdk::python::py
