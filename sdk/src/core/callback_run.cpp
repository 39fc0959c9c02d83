#include "core/callback_run.hpp"

#include <atomic>

namespace tolvo_sdk::core {
namespace {

std::atomic<void (*)()> begin_hook{nullptr};
std::atomic<void (*)()> end_hook{nullptr};
thread_local int depth = 0;
// The end that matches the begin the outermost run called, should the hooks change meanwhile.
thread_local void (*pending_end)() = nullptr;

}  // namespace

void set_callback_run_hooks(CallbackRunHooks hooks) {
    end_hook.store(hooks.end, std::memory_order_release);
    begin_hook.store(hooks.begin, std::memory_order_release);
}

CallbackRun::CallbackRun() {
    if (depth++ > 0) return;
    if (const auto begin = begin_hook.load(std::memory_order_acquire)) {
        pending_end = end_hook.load(std::memory_order_acquire);
        begin();
    }
}

CallbackRun::~CallbackRun() {
    if (--depth > 0) return;
    if (const auto end = pending_end) {
        pending_end = nullptr;
        end();
    }
}

}  // namespace tolvo_sdk::core
