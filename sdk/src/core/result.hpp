/*
 * Holds either a success value (variant index 0) or an error (index 1). The Err wrapper tells the
 * two constructors apart even when T and E are the same type. The accessors use std::get, so
 * reading the side that is not held throws std::bad_variant_access; check ok() first.
 */
#pragma once
// A value or an error. GCC 12 in C++20 mode has no std::expected.

#include <type_traits>
#include <utility>
#include <variant>

namespace tolvo_sdk::core {

template <typename E>
struct Err {
    E error;
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // Accepts an Err of any type that E can be built from. Through the deduction guide,
    // Err{"text"} becomes Err<const char*>, which then converts to a Result whose error type is
    // std::string.
    template <typename U>
        requires std::is_constructible_v<E, U>
    Result(Err<U> err) : state_(std::in_place_index<1>, std::move(err.error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

// Result of an operation that yields nothing on success.
struct Unit {};

template <typename E>
using Status = Result<Unit, E>;

}  // namespace tolvo_sdk::core
