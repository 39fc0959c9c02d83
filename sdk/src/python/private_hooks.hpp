#pragma once
// Private functions for the module's own tests: underscored, not in `__all__` and not
// among the published names. They reach behaviour that nothing public exercises yet
// (argument conversion of every kind, log records from native threads, releases of
// callables off the interpreter lock, ContactQuality, the record helpers, sensor records
// built from given values and delivered through the real slots and dispatchers, BLE core
// events raised on a native thread).

#include "python/py/python.hpp"

namespace tolvo_sdk::python {

bool add_private_hooks(PyObject* module);

}  // namespace tolvo_sdk::python
