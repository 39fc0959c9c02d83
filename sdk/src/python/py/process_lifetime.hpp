#pragma once
// Storage for objects that must outlive the interpreter: type names, method tables and
// caches that Python keeps pointers into. Static destructors run after the interpreter
// is gone, so these objects are built once and never destroyed.

#include <memory>
#include <utility>

namespace tolvo_sdk::python::py {

template <typename T>
class ProcessLifetime {
public:
    template <typename... Args>
    explicit ProcessLifetime(Args&&... args) {
        std::construct_at(&value_, std::forward<Args>(args)...);
    }
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;
    ~ProcessLifetime() {}

    T& get() { return value_; }
    T* operator->() { return &value_; }
    T& operator*() { return value_; }

private:
    union {
        T value_;
    };
};

}  // namespace tolvo_sdk::python::py
