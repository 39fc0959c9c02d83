#pragma once
// Read-only record classes: a C++ value inside a Python object, read through getters
// and shown by a repr, never built or changed from Python. A record class is a table:
//
//     const py::RecordGetter<Sample> kSampleGetters[] = {
//         {"timestamp", "Time of the sample in ms.", [](const Sample& s) { return py::to_python(s.timestamp);
//         }},
//     };
//     const py::RecordClassDef<Sample> kSampleDef{"Sample", "One sample.", kSampleGetters, &sample_repr};
//     using SampleClass = py::RecordClass<Sample, kSampleDef>;
//     SampleClass::make(sample);   // new Python object holding a copy
//
// Methods without arguments go in a second table, each row naming a function of the value:
//
//     const py::RecordMethod kSampleMethods[] = {
//         {"is_late", "is_late($self)\n--\n\nWhether it came late.", &py::record_method<Sample, &is_late>},
//     };

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/py/class_builder.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/process_lifetime.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python::py {

template <typename T>
struct RecordGetter {
    const char* name;
    const char* doc;
    Ref (*get)(const T&);
};

struct RecordMethod {
    const char* name;
    const char* doc;  // "name($self)\n--\n\nhelp"
    PyCFunction call;
};

template <typename T>
struct RecordClassDef {
    std::string_view name;
    std::string_view docstring;  // empty help gives `__doc__` None
    std::span<const RecordGetter<T>> getters;
    std::string (*repr)(const T&);  // nullptr: Python's default repr
    std::span<const RecordMethod> methods = {};
};

template <typename T>
struct RecordObject {
    PyObject base;
    T value;
};

// The entry of a method without arguments that returns Fn(value). The method's descriptor
// admits only instances of its class, so `self` holds a T.
template <typename T, Ref (*Fn)(const T&)>
PyObject* record_method(PyObject* self, PyObject*) {
    PythonEntry entry;
    return guarded([&] { return Fn(reinterpret_cast<RecordObject<T>*>(self)->value).release(); });
}

template <typename T, const RecordClassDef<T>& Def>
class RecordClass {
public:
    // Borrowed; created on first use; nullptr with a Python error set on failure.
    static PyTypeObject* type() {
        if (type_ == nullptr) create_type();
        return type_;
    }

    // A new record holding `value`; empty with a Python error set on failure.
    static Ref make(T value) {
        auto* record_type = type();
        if (record_type == nullptr) return Ref{};
        auto object = Ref::steal(allocate_instance(record_type));
        if (!object) return object;
        std::construct_at(&as_record(object.get())->value, std::move(value));
        return object;
    }

    // The value inside `object`, or nullptr when it is no record of this class.
    static const T* value_of(PyObject* object) {
        if (type_ == nullptr || !PyObject_TypeCheck(object, type_)) return nullptr;
        return &as_record(object)->value;
    }

    static constexpr ClassEntry entry() { return ClassEntry{Def.name, &type}; }

private:
    using Object = RecordObject<T>;
    static Object* as_record(PyObject* object) { return reinterpret_cast<Object*>(object); }

    static PyObject* get(PyObject* self, void* closure) {
        const auto* getter = static_cast<const RecordGetter<T>*>(closure);
        return guarded([&] { return getter->get(as_record(self)->value).release(); });
    }
    static PyObject* repr(PyObject* self) {
        return guarded([&] { return to_python(Def.repr(as_record(self)->value)).release(); });
    }
    static void dealloc(PyObject* self) {
        PythonEntry entry;  // the value may hold callables, released right here
        std::destroy_at(&as_record(self)->value);
        free_instance(self);
    }

    static void create_type() {
        // The type's getset descriptors point into this table for as long as it lives.
        static ProcessLifetime<std::vector<PyGetSetDef>> getsets;
        static ProcessLifetime<std::vector<PyMethodDef>> methods;
        if (getsets->empty()) {
            for (const auto& getter : Def.getters)
                getsets->push_back(
                    {getter.name, &get, nullptr, getter.doc, const_cast<RecordGetter<T>*>(&getter)});
            getsets->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
            for (const auto& method : Def.methods)
                methods->push_back({method.name, method.call, METH_NOARGS, method.doc});
            methods->push_back({nullptr, nullptr, 0, nullptr});
        }
        std::vector<PyType_Slot> slots{
            {Py_tp_getset, getsets->data()},
            {Py_tp_methods, methods->data()},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        };
        if (Def.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&repr)});
        auto created = create_class({
            Def.name,
            Def.docstring,
            sizeof(Object),
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
            std::move(slots),
        });
        if (created && type_ == nullptr) type_ = reinterpret_cast<PyTypeObject*>(created.release());
    }

    static inline PyTypeObject* type_ = nullptr;  // kept for the life of the process
};

}  // namespace tolvo_sdk::python::py
