#include "python/py/shared_callable.hpp"

#include "python/py/deferred_release.hpp"

namespace tolvo_sdk::python::py {

SharedCallable SharedCallable::from_borrowed(PyObject* object) {
    SharedCallable callable;
    if (object == nullptr || object == Py_None) return callable;
    callable.holder_ = std::make_shared<const Holder>(object);
    return callable;
}

SharedCallable::Holder::~Holder() {
    release_reference(object);
}

}  // namespace tolvo_sdk::python::py
