#pragma once
// The way in and out of Python for every thread of ours, and the process's exit.
//
// When the interpreter starts to end, Python ends every other thread that then waits for
// the interpreter lock by unwinding its stack from inside that wait. The exit hook
// therefore closes the gate and waits, bounded, until no thread of ours is inside Python,
// waiting to enter it, or away from it inside one of our calls with the lock let go. From
// then on no native thread enters Python, and Python threads that call in keep the lock.

#include <chrono>

namespace tolvo_sdk::core {

bool interpreter_exiting();

// Counts the caller in; false (and nothing counted) once the exit has begun.
bool enter_python();
void leave_python();

// Closes the gate and waits up to `grace` for the threads counted in to leave. True when
// they all did. The caller must not hold the interpreter lock while it waits.
bool begin_exit(std::chrono::milliseconds grace);

// True on the thread that began the exit (the one that finalises the interpreter).
bool is_exit_thread();

// For the child of a fork, where only the forking thread lives on: drops the other threads
// from the count, so that the exit does not wait for them. True when there were any.
bool forget_other_threads();

}  // namespace tolvo_sdk::core
