/*
 * Turns the flag that core sets, for a child forked while the module was in use, into a pending
 * RuntimeError.
 */
#include "python/py/fork_refusal.hpp"

#include "core/fork_state.hpp"
#include "python/py/errors.hpp"

namespace tolvo_sdk::python::py {

bool refuse_in_forked_child() {
    if (!core::forked_while_in_use()) return false;
    raise(PyExc_RuntimeError,
          "tolvo_sdk was used before this process was forked, and its threads do not exist in the "
          "child: it cannot be used here. Start child processes with the 'spawn' or 'forkserver' "
          "start method (multiprocessing), or fork before the module is first used");
    // The caller returns nullptr, so Python raises the error now set.
    return true;
}

}  // namespace tolvo_sdk::python::py
