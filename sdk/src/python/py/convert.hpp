#pragma once
// Conversion of Python arguments to C++ values, one Converter per parameter kind:
//   std::string                    str only
//   integers of each width         int or an object with __index__; OverflowError outside
//   double, float                  int or float
//   bool                           bool or a NumPy boolean; never an int
//   std::vector<std::uint8_t>      bytes, bytearray or a sequence of ints 0..255
//   std::vector<T>                 any sequence except str, each item as T
//   std::optional<T>               None, or as T
//   SharedCallable                 any object, unchecked; None means no callback
//   Borrowed                       the object itself
// from_python returns std::nullopt with a Python error set when the value is refused.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python::py {

struct Borrowed {
    PyObject* object;
};

template <typename T>
struct Converter;

namespace convert_detail {

std::optional<std::int64_t> to_signed(PyObject* object, std::int64_t min, std::int64_t max);
std::optional<std::uint64_t> to_unsigned(PyObject* object, std::uint64_t max);
std::optional<double> to_double(PyObject* object);
std::optional<bool> to_bool(PyObject* object);
std::optional<std::string> to_text(PyObject* object);
std::optional<std::vector<std::uint8_t>> to_bytes(PyObject* object);
// Length of a sequence argument; -1 with TypeError for str and for non-sequences.
Py_ssize_t sequence_length(PyObject* object);

template <typename T>
std::optional<std::vector<T>> sequence_items(PyObject* object) {
    const auto length = sequence_length(object);
    if (length < 0) return std::nullopt;
    std::vector<T> items;
    items.reserve(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        auto item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) return std::nullopt;
        auto value = Converter<T>::from_python(item.get());
        if (!value) return std::nullopt;
        items.push_back(std::move(*value));
    }
    return items;
}

}  // namespace convert_detail

template <std::signed_integral T>
struct Converter<T> {
    static std::optional<T> from_python(PyObject* object) {
        auto value =
            convert_detail::to_signed(object, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!value) return std::nullopt;
        return static_cast<T>(*value);
    }
};

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) struct Converter<T> {
    static std::optional<T> from_python(PyObject* object) {
        auto value = convert_detail::to_unsigned(object, std::numeric_limits<T>::max());
        if (!value) return std::nullopt;
        return static_cast<T>(*value);
    }
};

template <>
struct Converter<bool> {
    static std::optional<bool> from_python(PyObject* object) { return convert_detail::to_bool(object); }
};

template <>
struct Converter<double> {
    static std::optional<double> from_python(PyObject* object) { return convert_detail::to_double(object); }
};

template <>
struct Converter<float> {
    static std::optional<float> from_python(PyObject* object) {
        auto value = convert_detail::to_double(object);
        if (!value) return std::nullopt;
        return static_cast<float>(*value);
    }
};

template <>
struct Converter<std::string> {
    static std::optional<std::string> from_python(PyObject* object) {
        return convert_detail::to_text(object);
    }
};

template <>
struct Converter<std::vector<std::uint8_t>> {
    static std::optional<std::vector<std::uint8_t>> from_python(PyObject* object) {
        return convert_detail::to_bytes(object);
    }
};

template <typename T>
struct Converter<std::vector<T>> {
    static std::optional<std::vector<T>> from_python(PyObject* object) {
        return convert_detail::sequence_items<T>(object);
    }
};

template <typename T>
struct Converter<std::optional<T>> {
    static std::optional<std::optional<T>> from_python(PyObject* object) {
        if (object == nullptr || object == Py_None) return std::optional<T>{};
        auto value = Converter<T>::from_python(object);
        if (!value) return std::nullopt;
        return std::optional<std::optional<T>>(std::in_place, std::move(value));
    }
};

template <>
struct Converter<SharedCallable> {
    static std::optional<SharedCallable> from_python(PyObject* object) {
        return SharedCallable::from_borrowed(object);
    }
};

template <>
struct Converter<Borrowed> {
    static std::optional<Borrowed> from_python(PyObject* object) { return Borrowed{object}; }
};

}  // namespace tolvo_sdk::python::py
