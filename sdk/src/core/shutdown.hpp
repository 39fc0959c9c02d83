#pragma once
// Raised once by the Python module's exit hook: from then on no native thread enters
// Python (log records, callbacks and releases of Python objects are dropped).

namespace tolvo_sdk::core {

bool interpreter_exiting();
void mark_interpreter_exiting();

}  // namespace tolvo_sdk::core
