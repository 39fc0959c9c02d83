/*
 * Keeps a per-thread record of whether the interpreter lock is held and a process-wide farewell
 * hook stored atomically. In builds with TOLVO_CHECK_LOCK_ORDER, it aborts any thread that waits
 * for another thread while holding that lock or a tracked lock.
 */
#include "core/thread_rules.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/lock.hpp"

namespace tolvo_sdk::core {
namespace {

thread_local bool holds_interpreter_lock = false;
std::atomic<ThreadFarewell> farewell{nullptr};

}  // namespace

bool interpreter_lock_held() {
    return holds_interpreter_lock;
}

bool note_interpreter_lock_held(bool held) {
    const bool previous = holds_interpreter_lock;
    holds_interpreter_lock = held;
    return previous;
}

void report_wait_for_thread([[maybe_unused]] const char* what) {
#ifdef TOLVO_CHECK_LOCK_ORDER
    const int held = tracked_locks_held();
    if (holds_interpreter_lock || held > 0) {
        std::fprintf(stderr, "tolvo_sdk: %s while holding %s\n", what,
                     holds_interpreter_lock ? "the interpreter lock" : "a lock of ours");
        std::abort();
    }
#endif
}

void set_thread_farewell(ThreadFarewell function) {
    farewell.store(function, std::memory_order_release);
}

void say_thread_farewell() {
    // A hook that was never set is null and is skipped; the acquire load pairs with the release
    // store in set_thread_farewell.
    if (const auto function = farewell.load(std::memory_order_acquire)) function();
}

}  // namespace tolvo_sdk::core
