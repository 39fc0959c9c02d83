#pragma once
// What a child of fork() inherits from a process that was using the module: copies of the
// runtimes and their locks, but none of their threads. A lock that a parent thread held at
// the fork stays held for good, and work handed to a runtime is never picked up, so a child
// forked while threads of ours ran must not touch any of it. The fork handler records that,
// and the binding layer refuses such calls before they reach a lock.

namespace tolvo_sdk::core {

// Held by whatever runs threads of ours (a runtime), from before its first thread starts
// until after its last one has been joined.
class RunningThreads {
public:
    RunningThreads();
    ~RunningThreads();
    RunningThreads(const RunningThreads&) = delete;
    RunningThreads& operator=(const RunningThreads&) = delete;
};

// Installs the fork handler; only the first call does anything.
void watch_forks();

// True in a process forked while threads of ours ran or another thread was inside one of
// our calls, and in any process forked from that one.
bool forked_while_in_use();

}  // namespace tolvo_sdk::core
