#pragma once
// C++ values to new Python objects: the mirror of the argument converters. Each
// returns an empty Ref with a Python error set when the object cannot be made.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python::py {

// Declared up front so that nested containers (an optional list, a list of optionals)
// find each other.
template <typename T>
Ref to_python(const std::optional<T>& value);
template <typename T>
Ref to_python(const std::vector<T>& items);

// Gives a C++ type its Python form: specialise with `static Ref make(const T&)`, before the
// first conversion of that type.
template <typename T>
struct PythonForm {};

template <typename T>
requires requires(const T& value) {
    { PythonForm<T>::make(value) } -> std::same_as<Ref>;
}
Ref to_python(const T& value) {
    return PythonForm<T>::make(value);
}

inline Ref to_python(const Ref& object) {
    return object;
}
inline Ref to_python(bool value) {
    return Ref::borrow(value ? Py_True : Py_False);
}

template <std::signed_integral T>
Ref to_python(T value) {
    return Ref::steal(PyLong_FromLongLong(value));
}
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) Ref to_python(T value) {
    return Ref::steal(PyLong_FromUnsignedLongLong(value));
}

inline Ref to_python(double value) {
    return Ref::steal(PyFloat_FromDouble(value));
}
inline Ref to_python(float value) {
    return to_python(static_cast<double>(value));
}

inline Ref to_python(std::string_view text) {
    return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline Ref to_python(const std::string& text) {
    return to_python(std::string_view(text));
}
inline Ref to_python(const char* text) {
    return to_python(std::string_view(text));
}

inline Ref to_python(const std::vector<std::uint8_t>& bytes) {
    return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<Py_ssize_t>(bytes.size())));
}

inline Ref to_python(const SharedCallable& callable) {
    return callable ? Ref::borrow(callable.get()) : none();
}

template <typename T>
Ref to_python(const std::optional<T>& value) {
    return value ? to_python(*value) : none();
}

template <typename T>
Ref to_python(const std::vector<T>& items) {
    auto list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = to_python(items[i]);
        if (!item) return item;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals
    }
    return list;
}

// A tuple of the converted values, in order.
template <typename... Values>
Ref to_python_tuple(const Values&... values) {
    if constexpr (sizeof...(Values) == 0) {
        return Ref::steal(PyTuple_New(0));
    } else {
        Ref items[] = {to_python(values)...};
        for (auto& item : items)
            if (!item) return Ref{};
        auto tuple = Ref::steal(PyTuple_New(sizeof...(Values)));
        if (!tuple) return tuple;
        for (std::size_t i = 0; i < sizeof...(Values); ++i)
            PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());  // steals
        return tuple;
    }
}

}  // namespace tolvo_sdk::python::py
