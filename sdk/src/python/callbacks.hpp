#pragma once
// Application callables as C++ callbacks. A PythonCallback holds the callable and, each
// time it is called from whatever thread, takes the interpreter lock for that call alone,
// converts the arguments, calls, and logs an exception the callable raised as
// "Error calling <name>: <Type>: <message>", with its traceback, instead of passing it on.
// Once the interpreter is exiting it calls nothing.

#include <string_view>
#include <utility>

#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python {

// Logs the pending Python exception for the callback `name` and clears it.
void log_callback_error(std::string_view name);

// What a kind of callback is called in error records, and how its arguments become
// the Python call's argument tuple.
template <typename Signature>
struct CallbackKind;
template <typename... Args>
struct CallbackKind<void(Args...)> {
    std::string_view name;
    py::Ref (*arguments)(Args...);  // new tuple; empty with a Python error set on failure
};

template <typename Signature>
class PythonCallback;
template <typename... Args>
class PythonCallback<void(Args...)> {
public:
    PythonCallback(const CallbackKind<void(Args...)>& kind, py::SharedCallable callable)
        : kind_(&kind), callable_(std::move(callable)) {}

    void operator()(Args... args) const {
        py::GilGuard gil;
        if (!gil.held() || !callable_) return;
        PyObject* result = py::guarded([&]() -> PyObject* {
            auto arguments = kind_->arguments(std::forward<Args>(args)...);
            return arguments ? PyObject_CallObject(callable_.get(), arguments.get()) : nullptr;
        });
        if (result == nullptr)
            log_callback_error(kind_->name);
        else
            Py_DECREF(result);
    }

private:
    const CallbackKind<void(Args...)>* kind_;  // a process-wide constant
    py::SharedCallable callable_;
};

template <typename... Args>
PythonCallback(const CallbackKind<void(Args...)>&, py::SharedCallable) -> PythonCallback<void(Args...)>;

}  // namespace tolvo_sdk::python
