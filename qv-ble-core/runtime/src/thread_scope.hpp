#pragma once
// What a runtime sets up on each thread it starts.

#include <string>

namespace qv_ble_core::runtime {
class Runtime;
}

namespace qv_ble_core::runtime::detail {

enum class ThreadRole { Worker, Blocking };

// Marks the calling thread as one of `runtime`'s and names it, for the scope's life.
class RuntimeThreadScope {
public:
    RuntimeThreadScope(Runtime* runtime, ThreadRole role, const std::string& thread_name);
    ~RuntimeThreadScope();
    RuntimeThreadScope(const RuntimeThreadScope&) = delete;
    RuntimeThreadScope& operator=(const RuntimeThreadScope&) = delete;

private:
    Runtime* previous_;
    bool previous_worker_;
};

}  // namespace qv_ble_core::runtime::detail
