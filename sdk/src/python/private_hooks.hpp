#pragma once
// Private functions for the module's own tests: underscored, not in `__all__` and not
// among the published names. They reach behaviour that the published functions cannot
// drive directly (argument conversion of every kind, log records from native threads,
// releases of callables off the interpreter lock, ContactQuality, the record helpers,
// sensor records built from given values and delivered through the real slots and
// dispatchers, BLE core events raised on a native thread). Only builds configured with
// TOLVO_TEST_HOOKS compile and add them; every other build ships the published names alone.

#include "python/py/python.hpp"

namespace tolvo_sdk::python {

#ifdef TOLVO_TEST_HOOKS
bool add_private_hooks(PyObject* module);
#else
inline bool add_private_hooks(PyObject*) {
    return true;
}
#endif

}  // namespace tolvo_sdk::python
