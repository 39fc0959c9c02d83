#pragma once
// Tracked locks: each thread counts the tracked locks it holds. Log records made while
// the count is above zero are buffered and written, in order, once the thread releases
// its last tracked lock, so no record ever waits for the interpreter lock under one of ours.

#include <mutex>
#include <shared_mutex>

namespace tolvo_sdk::core {

// Number of tracked locks the calling thread holds.
int tracked_locks_held();

namespace detail {
void note_lock_acquired();
void note_lock_released();  // flushes buffered records when the count reaches zero

// The exclusive side of a tracked lock over `Inner`.
template <typename Inner>
class TrackedExclusive {
public:
    void lock() {
        mutex_.lock();
        note_lock_acquired();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        note_lock_acquired();
        return true;
    }
    void unlock() {
        mutex_.unlock();
        note_lock_released();
    }

protected:
    Inner mutex_;
};
}  // namespace detail

// std::mutex that counts itself; use with std::lock_guard / std::unique_lock.
class Mutex : public detail::TrackedExclusive<std::mutex> {};

// Reader/writer lock that counts itself; use with std::shared_lock / std::unique_lock.
class SharedMutex : public detail::TrackedExclusive<std::shared_mutex> {
public:
    void lock_shared() {
        mutex_.lock_shared();
        detail::note_lock_acquired();
    }
    bool try_lock_shared() {
        if (!mutex_.try_lock_shared()) return false;
        detail::note_lock_acquired();
        return true;
    }
    void unlock_shared() {
        mutex_.unlock_shared();
        detail::note_lock_released();
    }
};

}  // namespace tolvo_sdk::core
