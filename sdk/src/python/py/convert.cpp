#include "python/py/convert.hpp"

#include <fmt/format.h>

#include "python/py/errors.hpp"

namespace tolvo_sdk::python::py::convert_detail {
namespace {

constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

std::nullopt_t refuse(PyObject* object, std::string_view wanted) {
    raise(PyExc_TypeError, fmt::format("'{}' object cannot be converted to '{}'", type_name(object), wanted));
    return std::nullopt;
}

// A NumPy boolean can only exist once NumPy is imported, so NumPy is looked up, never
// imported.
bool is_numpy_bool(PyObject* object) {
    auto name = Ref::steal(PyUnicode_FromString("numpy"));
    if (!name) return false;
    auto numpy = Ref::steal(PyImport_GetModule(name.get()));
    if (!numpy) {
        PyErr_Clear();
        return false;
    }
    auto bool_type = Ref::steal(PyObject_GetAttrString(numpy.get(), "bool_"));
    if (!bool_type) {
        PyErr_Clear();
        return false;
    }
    const int is_instance = PyObject_IsInstance(object, bool_type.get());
    if (is_instance < 0) PyErr_Clear();
    return is_instance > 0;
}

}  // namespace

std::optional<std::int64_t> to_signed(PyObject* object, std::int64_t min, std::int64_t max) {
    auto index = Ref::steal(PyNumber_Index(object));
    if (!index) return std::nullopt;
    const long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    if (value < min || value > max) {
        raise(PyExc_OverflowError, kOutOfRange);
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> to_unsigned(PyObject* object, std::uint64_t max) {
    auto index = Ref::steal(PyNumber_Index(object));
    if (!index) return std::nullopt;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    if (value > max) {
        raise(PyExc_OverflowError, kOutOfRange);
        return std::nullopt;
    }
    return value;
}

std::optional<double> to_double(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

std::optional<bool> to_bool(PyObject* object) {
    if (PyBool_Check(object)) return object == Py_True;
    if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return std::nullopt;
        return truth == 1;
    }
    return refuse(object, "bool");
}

std::optional<std::string> to_text(PyObject* object) {
    if (!PyUnicode_Check(object)) return refuse(object, "str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::vector<std::uint8_t>> to_bytes(PyObject* object) {
    if (PyBytes_Check(object)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(object));
        if (data == nullptr) return std::nullopt;
        return std::vector<std::uint8_t>(data, data + PyBytes_Size(object));
    }
    if (PyByteArray_Check(object)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
        if (data == nullptr) return std::nullopt;
        return std::vector<std::uint8_t>(data, data + PyByteArray_Size(object));
    }
    return sequence_items<std::uint8_t>(object);
}

Py_ssize_t sequence_length(PyObject* object) {
    if (PyUnicode_Check(object)) {
        raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return -1;
    }
    if (!PySequence_Check(object)) {
        refuse(object, "Sequence");
        return -1;
    }
    return PySequence_Size(object);
}

}  // namespace tolvo_sdk::python::py::convert_detail
