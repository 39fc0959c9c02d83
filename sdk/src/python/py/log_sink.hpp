#pragma once
// The bridge from every component's log records to Python's `logging`.

namespace tolvo_sdk::python::py {

// Imports `logging` and installs the bridge as the process's one log sink. A record of
// target "a::b::c" goes to the logger "a.b.c" at the matching level; loggers and their
// effective levels are looked up once per target and kept. Needs the interpreter lock;
// false with ImportError set when `logging` cannot be imported or a sink is already
// installed.
bool install_log_sink();

}  // namespace tolvo_sdk::python::py
