#include "runtime/thread_scope.hpp"

#include <pthread.h>

#include "runtime.hpp"

namespace qv_ble_core::runtime {
namespace {

thread_local Runtime* current_runtime = nullptr;

// Linux keeps 15 characters of a thread name.
constexpr std::size_t kMaxThreadName = 15;

}  // namespace

Runtime* Runtime::current() {
    return current_runtime;
}

namespace detail {

RuntimeThreadScope::RuntimeThreadScope(Runtime* runtime, const std::string& thread_name)
    : previous_(current_runtime) {
    current_runtime = runtime;
    const auto name = thread_name.substr(0, kMaxThreadName);
    pthread_setname_np(pthread_self(), name.c_str());
}

RuntimeThreadScope::~RuntimeThreadScope() {
    current_runtime = previous_;
}

}  // namespace detail
}  // namespace qv_ble_core::runtime
