#pragma once
// What the module's own threads owe the interpreter, kept below the binding layer so that
// the runtimes honour it without knowing Python.
//
// A thread's end may need the interpreter lock (to let go of its Python thread state), so
// nothing may wait for a thread while holding that lock: the waiter and the ending thread
// would wait for each other. Our threads therefore let go of their Python state before they
// leave (the farewell), and checked builds stop anyone who waits for a thread under the
// interpreter lock or a lock of ours.

namespace tolvo_sdk::core {

// The binding layer's record of whether the calling thread holds the interpreter lock.
bool interpreter_lock_held();
// Returns the previous record.
bool note_interpreter_lock_held(bool held);

// Called before joining a thread or waiting for threads to end.
void report_wait_for_thread(const char* what);

// Run by a thread of ours just before it ends, with no lock of ours held. It may wait for
// the interpreter lock, and be unwound there when the interpreter finalises meanwhile.
using ThreadFarewell = void (*)();
void set_thread_farewell(ThreadFarewell farewell);
void say_thread_farewell();

}  // namespace tolvo_sdk::core
