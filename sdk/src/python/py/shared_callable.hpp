#pragma once
// A Python callable held by C++ slots and jobs. Copies may be made and dropped on any
// thread; the last one to go releases the object through release_reference, so a
// thread without the interpreter lock never touches its reference count.

#include <memory>

#include "python/py/python.hpp"

namespace tolvo_sdk::python::py {

class SharedCallable {
public:
    SharedCallable() = default;

    // Needs the interpreter lock. None gives an empty holder ("no callback set"); any
    // other object is kept as it is, callable or not.
    static SharedCallable from_borrowed(PyObject* object);

    explicit operator bool() const { return holder_ != nullptr; }
    // Borrowed; valid while this holder lives; for use under the interpreter lock.
    PyObject* get() const { return holder_ ? holder_->object : nullptr; }

private:
    struct Holder {
        // Takes its own reference only once the holder's memory exists.
        explicit Holder(PyObject* borrowed) : object(borrowed) { Py_INCREF(object); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();
        PyObject* object;
    };
    std::shared_ptr<const Holder> holder_;
};

}  // namespace tolvo_sdk::python::py
