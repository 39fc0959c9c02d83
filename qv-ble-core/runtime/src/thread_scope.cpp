/*
 * Records, per thread, which runtime started it and whether it is a worker, and names the thread.
 * RuntimeThreadScope restores the previous values when destroyed, so scopes nest.
 */
#include "thread_scope.hpp"

#include <pthread.h>

#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime {
namespace {

thread_local Runtime* current_runtime = nullptr;
thread_local bool on_worker = false;

// Linux keeps 15 characters of a thread name.
constexpr std::size_t kMaxThreadName = 15;

}  // namespace

Runtime* Runtime::current() {
    return current_runtime;
}

bool Runtime::on_worker_thread() {
    return on_worker;
}

namespace detail {

RuntimeThreadScope::RuntimeThreadScope(Runtime* runtime, ThreadRole role, const std::string& thread_name)
    : previous_(current_runtime), previous_worker_(on_worker) {
    current_runtime = runtime;
    on_worker = role == ThreadRole::Worker;
    // Longer names are cut to 15 characters, since pthread_setname_np rejects longer ones on
    // Linux.
    const auto name = thread_name.substr(0, kMaxThreadName);
    pthread_setname_np(pthread_self(), name.c_str());
}

RuntimeThreadScope::~RuntimeThreadScope() {
    current_runtime = previous_;
    on_worker = previous_worker_;
}

}  // namespace detail
}  // namespace qv_ble_core::runtime
