#pragma once
// Bounded waits for tests that watch work on other threads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvo_sdk::testing {

inline constexpr std::chrono::seconds kEventTimeout{10};

// A one-way flag that other threads wait for.
class Event {
public:
    // Notifies under the lock: a waiter may destroy the event as soon as it sees it set.
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    bool wait(std::chrono::milliseconds timeout = kEventTimeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// For state that no event announces (a thread retiring): checks `condition` until it
// holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = kEventTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tolvo_sdk::testing
