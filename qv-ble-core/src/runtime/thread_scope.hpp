#pragma once
// What a runtime sets up on each thread it starts.

#include <string>

namespace qv_ble_core::runtime {
class Runtime;
}

namespace qv_ble_core::runtime::detail {

// Marks the calling thread as one of `runtime`'s and names it, for the scope's life.
class RuntimeThreadScope {
public:
    RuntimeThreadScope(Runtime* runtime, const std::string& thread_name);
    ~RuntimeThreadScope();
    RuntimeThreadScope(const RuntimeThreadScope&) = delete;
    RuntimeThreadScope& operator=(const RuntimeThreadScope&) = delete;

private:
    Runtime* previous_;
};

}  // namespace qv_ble_core::runtime::detail
