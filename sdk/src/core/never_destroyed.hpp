#pragma once
// Process-wide state, created on first use and never destroyed: worker threads may
// still reach it while the process exits.

#include <memory>

namespace tolvo_sdk::core {

template <typename T>
T& never_destroyed() {
    static T& instance = *std::make_unique<T>().release();
    return instance;
}

}  // namespace tolvo_sdk::core
