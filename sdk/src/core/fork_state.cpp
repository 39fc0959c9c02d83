#include "core/fork_state.hpp"

#include <pthread.h>

#include <atomic>

#include "core/shutdown.hpp"

namespace tolvo_sdk::core {
namespace {

std::atomic<int> running_holders{0};
std::atomic<bool> forked_in_use{false};

// Runs in the child, whose only thread is the one that forked. The holders are left as
// they are: the objects they belong to live on in the child as shells, so a process forked
// from this one is in the same state.
void after_fork_in_child() {
    const bool others_inside = forget_other_threads();
    if (others_inside || running_holders.load(std::memory_order_relaxed) > 0)
        forked_in_use.store(true, std::memory_order_relaxed);
}

}  // namespace

RunningThreads::RunningThreads() {
    watch_forks();
    running_holders.fetch_add(1, std::memory_order_relaxed);
}

RunningThreads::~RunningThreads() {
    running_holders.fetch_sub(1, std::memory_order_relaxed);
}

void watch_forks() {
    [[maybe_unused]] static const bool installed =
        pthread_atfork(nullptr, nullptr, &after_fork_in_child) == 0;
}

bool forked_while_in_use() {
    return forked_in_use.load(std::memory_order_relaxed);
}

}  // namespace tolvo_sdk::core
