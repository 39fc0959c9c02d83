/*
 * Gives a nested optional message value semantics on top of a unique_ptr. Copy construction and
 * copy assignment clone the pointee. Moves hand the pointer over. Equality compares contents
 * rather than addresses. The decoder relies on get_or_create to fill a member in place, and the
 * descriptor code treats an empty box as the absent, unsent state.
 */
#pragma once
// Owning pointer for nested optional messages. Copies are deep, so a copied envelope
// never shares state with its source; an absent member costs one pointer.

#include <memory>
#include <utility>

namespace tolvo_sdk::proto::wire {

template <typename T>
class Boxed {
public:
    Boxed() = default;
    Boxed(const T& value) : ptr_(std::make_unique<T>(value)) {}
    Boxed(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;

    Boxed& operator=(const Boxed& other) {
        // The self-check keeps `x = x` from cloning the pointee and then discarding it.
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    // Builds a temporary box and move-assigns it, so assigning a T replaces any existing pointee
    // with a fresh allocation.
    Boxed& operator=(const T& value) { return *this = Boxed(value); }
    Boxed& operator=(T&& value) { return *this = Boxed(std::move(value)); }

    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }

    // Precondition: has_value(); the dereference operators do not check for an empty box.
    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

    template <typename... Args>
    T& emplace(Args&&... args) {
        ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *ptr_;
    }
    // Allocates a default T only when the box is empty. A second occurrence of the same member
    // therefore merges into the message that is already there.
    T& get_or_create() {
        if (!ptr_) ptr_ = std::make_unique<T>();
        return *ptr_;
    }
    void reset() { ptr_.reset(); }

    // Two empty boxes compare equal, and an empty box never equals a filled one. Two filled boxes
    // compare by T's own operator==.
    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a.ptr_ == *b.ptr_;
    }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace tolvo_sdk::proto::wire

namespace tolvo_sdk::proto {
using wire::Boxed;
}  // namespace tolvo_sdk::proto
