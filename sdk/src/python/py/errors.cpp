#include "python/py/errors.hpp"

namespace tolvo_sdk::python::py {

PyObject* raise(PyObject* type, std::string_view message) {
    const std::string text(message);
    PyErr_SetString(type, text.c_str());
    return nullptr;
}

std::string type_name(PyObject* object) {
    auto name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    return to_text(name.get());
}

std::string to_text(PyObject* object) {
    auto text = Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

Ref take_exception() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    auto owned_type = Ref::steal(type);
    auto owned_traceback = Ref::steal(traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    return Ref::steal(value);
}

std::string exception_text(PyObject* exception) {
    if (exception == nullptr) return "unknown error";
    return type_name(exception) + ": " + to_text(exception);
}

std::string take_exception_text() {
    return exception_text(take_exception().get());
}

bool pass_on_interrupt() {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
    PyErr_Clear();
    PyErr_SetInterrupt();
    return true;
}

void prefix_type_error(std::string_view argument) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    auto exception = take_exception();
    const std::string reason = exception ? to_text(exception.get()) : std::string();
    raise(PyExc_TypeError, "argument '" + std::string(argument) + "': " + reason);
}

PyObject* raise_from_current_exception() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return raise(PyExc_RuntimeError, error.what());
    } catch (...) {
        return raise(PyExc_RuntimeError, "unknown C++ exception");
    }
}

}  // namespace tolvo_sdk::python::py
