#pragma once
// The runtime side of the calls that one turn of an event loop makes: a burst. The first call
// of a turn starts the burst's writer on a blocking thread and asks the loop to call back
// once the turn's other callbacks have run. The writer takes each call as it comes and runs
// its body up to its first write (the reply's wait registered, the frame queued) while the
// loop is still busy with the turn; the frames go out, from this one thread, once the turn
// has ended. So the two threads do not take turns on the interpreter lock for every call,
// and the loop's part and the runtime's part of a burst overlap.

#include <functional>
#include <memory>

#include "python/py/coroutine_link.hpp"
#include "python/py/python.hpp"

namespace tolvo_sdk::python::py::coroutine_detail {

// What the module wraps around a burst's writer: `run_bodies` runs the calls' bodies up to
// their first writes, and `wake_loops` hands finished calls back to their loops. The module
// uses it to hold the bodies' frames and replies back until all have run.
using BurstBatching = void (*)(const std::function<void()>& run_bodies,
                               const std::function<void()>& wake_loops);
// Laid once at import; without it the bodies run and the loops are woken, nothing more.
void set_burst_batching(BurstBatching batching);

// On the loop's thread, interpreter lock held. Throws when the runtime cannot take the
// burst; its tasks then end, and their Futures with an error.
void start_in_burst(std::shared_ptr<TaskLink> task, PyObject* loop);

}  // namespace tolvo_sdk::python::py::coroutine_detail
