#pragma once
// A process-wide slot holding at most one callable. The callable is called with no
// lock held, so it may replace the content of its own slot while it runs; a replaced
// callable finishes its call and goes when its last caller lets go of it.

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/lock.hpp"

namespace tolvo_sdk::core {

template <typename... Args>
class CallbackSlot {
public:
    using Callable = std::function<void(Args...)>;

    // An empty callable empties the slot.
    void set(Callable callable) {
        std::shared_ptr<const Callable> next;
        if (callable) next = std::make_shared<const Callable>(std::move(callable));
        {
            std::unique_lock lock(mutex_);
            next.swap(callable_);
        }
        // `next` now holds the old callable; it goes here, outside the lock.
    }

    void clear() { set(nullptr); }

    std::shared_ptr<const Callable> load() const {
        std::shared_lock lock(mutex_);
        return callable_;
    }

    // False when the slot was empty.
    template <typename... CallArgs>
    bool run(CallArgs&&... args) const {
        const auto callable = load();
        if (!callable) return false;
        (*callable)(std::forward<CallArgs>(args)...);
        return true;
    }

private:
    mutable SharedMutex mutex_;
    std::shared_ptr<const Callable> callable_;
};

}  // namespace tolvo_sdk::core
