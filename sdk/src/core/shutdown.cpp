#include "core/shutdown.hpp"

#include <atomic>
#include <thread>

namespace tolvo_sdk::core {
namespace {

std::atomic<bool> exiting{false};
std::atomic<int> inside{0};
std::atomic<std::thread::id> exit_thread{};
// This thread's share of `inside`, which a forked child keeps.
thread_local int inside_here = 0;

}  // namespace

bool interpreter_exiting() {
    return exiting.load(std::memory_order_acquire);
}

// Both sides use sequentially consistent operations: either the entering thread sees the
// flag, or the exiting thread sees the count.
bool enter_python() {
    inside.fetch_add(1, std::memory_order_seq_cst);
    if (!exiting.load(std::memory_order_seq_cst)) {
        ++inside_here;
        return true;
    }
    inside.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void leave_python() {
    --inside_here;
    inside.fetch_sub(1, std::memory_order_seq_cst);
}

bool begin_exit(std::chrono::milliseconds grace) {
    exit_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    exiting.store(true, std::memory_order_seq_cst);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Once, at exit: a short poll keeps every other path free of a wake-up.
    while (inside.load(std::memory_order_seq_cst) > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool is_exit_thread() {
    return interpreter_exiting() && exit_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool forget_other_threads() {
    return inside.exchange(inside_here, std::memory_order_relaxed) > inside_here;
}

}  // namespace tolvo_sdk::core
