#pragma once
// Releasing Python references from threads that may not hold the interpreter lock.

#include <cstddef>

#include "python/py/python.hpp"

namespace tolvo_sdk::python::py {

// Drops one strong reference: at once when this thread holds the interpreter lock,
// otherwise at the next acquisition by GilGuard. Once the interpreter is exiting the
// reference is left alone: nothing may enter Python any more.
void release_reference(PyObject* object);

// Performs the queued releases; the caller holds the interpreter lock.
void drain_deferred_releases();

// Releases queued and not yet performed.
std::size_t deferred_release_count();

}  // namespace tolvo_sdk::python::py
