#pragma once
// A strong reference that C++ code owns and hands on between threads: moved, never copied,
// and dropped through release_reference, so a thread without the interpreter lock never
// touches the count. Unlike SharedCallable it costs no allocation of its own.

#include <utility>

#include "python/py/deferred_release.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python::py {

class HeldRef {
public:
    HeldRef() = default;
    // Needs the interpreter lock.
    static HeldRef from_borrowed(PyObject* object) {
        Py_XINCREF(object);
        return HeldRef(object);
    }
    static HeldRef from_owned(Ref owned) { return HeldRef(owned.release()); }

    HeldRef(HeldRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    HeldRef& operator=(HeldRef&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;
    ~HeldRef() { release_reference(object_); }

    // Borrowed; for use under the interpreter lock.
    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit HeldRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace tolvo_sdk::python::py
