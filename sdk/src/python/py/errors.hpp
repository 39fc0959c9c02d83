#pragma once
// Setting, reshaping and keeping Python exceptions.

#include <cxxabi.h>

#include <string>
#include <string_view>

#include "python/py/python.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python::py {

// Sets `type` with `message` and returns nullptr, for `return raise(...)` in slots.
PyObject* raise(PyObject* type, std::string_view message);

// Name of the object's type as Python error texts show it ("int", "NoneType").
std::string type_name(PyObject* object);

// Text of str(object); empty when even that fails (the failure is cleared).
std::string to_text(PyObject* object);

// The pending exception, cleared from the error indicator and normalised to an instance
// that carries its traceback; empty when none was pending.
Ref take_exception();

// "TypeName: message": how the module shows an exception raised by an application callable.
std::string exception_text(PyObject* exception);

// exception_text of the pending exception, which is cleared.
std::string take_exception_text();

// A Ctrl-C that lands in code with no caller to hand it to (a log write, a callback) must
// not be lost: when the pending exception is a KeyboardInterrupt it is cleared and the
// interpreter raises it again at its next check. True when that happened.
bool pass_on_interrupt();

// When the pending exception is a TypeError, rewrites its text to begin
// "argument '<name>': "; any other exception keeps its own text.
void prefix_type_error(std::string_view argument);

// Sets the Python exception that matches the C++ exception being handled; call only
// inside a catch block. Returns nullptr.
PyObject* raise_from_current_exception();

// Keeps the thread's pending exception aside while code that must start clean runs
// (a log record written from inside a failing call), and puts it back afterwards.
class ErrorStash {
public:
    ErrorStash() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~ErrorStash() { PyErr_Restore(type_, value_, traceback_); }
    ErrorStash(const ErrorStash&) = delete;
    ErrorStash& operator=(const ErrorStash&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Runs a body that returns a new reference for Python, turning a C++ exception into a
// Python one. The forced unwinding of a thread that the exiting interpreter ends is
// passed on, never swallowed.
template <typename Body>
PyObject* guarded(Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return raise_from_current_exception();
    }
}

}  // namespace tolvo_sdk::python::py
