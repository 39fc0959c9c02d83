#pragma once
// Asio access to a runtime, for the few coroutine-based files that need its executor.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime {

asio::io_context& io_context(Runtime& runtime);

// Starts `task` on a strand of `runtime`'s workers. Aborting it (or shutting the runtime
// down) cancels the operation the coroutine awaits.
AbortHandle co_spawn(Runtime& runtime, asio::awaitable<void> task);

// A pause of the awaiting coroutine, on its executor's timer: no thread sleeps.
asio::awaitable<void> pause_for(std::chrono::milliseconds delay);

namespace detail {
template <typename T>
struct ContinuationSignature {
    using type = void(T);
};
template <>
struct ContinuationSignature<void> {
    using type = void();
};
}  // namespace detail

// Awaits an operation that reports through a continuation taking a T (nothing for void),
// called exactly once on any thread, possibly before `start` returns. The coroutine goes on
// on its own executor, as after Asio's own operations.
template <typename T, typename Start>
asio::awaitable<T> await_continuation(Start start) {
    return asio::async_initiate<const asio::use_awaitable_t<>&,
                                typename detail::ContinuationSignature<T>::type>(
        [start = std::move(start)](auto handler) mutable {
            // Shared, as the continuation's callers may copy it; it is called once.
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [held](auto&&... value) {
                auto executor = asio::get_associated_executor(*held);
                asio::dispatch(executor, [held, ... value = std::move(value)]() mutable {
                    std::move (*held)(std::move(value)...);
                });
            };
            if constexpr (std::is_void_v<T>)
                start([resume] { resume(); });
            else
                start([resume](T value) { resume(std::move(value)); });
        },
        asio::use_awaitable);
}

}  // namespace qv_ble_core::runtime
