#include <memory>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime::shared"};

// Never destroyed: its threads may still be inside jobs when the process exits.
Runtime& build_shared_runtime() {
    try {
        return *std::make_unique<Runtime>(RuntimeOptions{.thread_name = "qv-ble"}).release();
    } catch (const std::exception& e) {
        log.error("Failed to build the BLE core's shared runtime: {}", e.what());
        throw;
    }
}

}  // namespace

Runtime& shared_runtime() {
    // A throwing initialiser leaves the static unset, so the next call tries again.
    static Runtime& runtime = build_shared_runtime();
    return runtime;
}

Runtime& current_or_shared() {
    if (auto* current = Runtime::current()) return *current;
    return shared_runtime();
}

AbortHandle spawn(Task task) {
    return current_or_shared().spawn(std::move(task));
}

BlockingHandle spawn_blocking(Job job) {
    return current_or_shared().spawn_blocking(std::move(job));
}

TimerHandle start_timer(std::chrono::milliseconds delay, Job on_fire) {
    return current_or_shared().start_timer(delay, std::move(on_fire));
}

}  // namespace qv_ble_core::runtime
