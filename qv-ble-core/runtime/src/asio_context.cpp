/*
 * Gives coroutines a runtime's io_context, starts each one on a strand of its own and pauses them
 * on a steady timer. co_spawn shares a TaskState with the returned AbortHandle and builds a
 * CancelLink whose stop callbacks turn an abort, or a runtime shutdown, into a terminal
 * cancellation emitted on that strand. The completion handler marks the task finished and drops
 * the link.
 */
#include "qv_ble_core/runtime/asio_context.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/log.hpp"
#include "qv_ble_core/runtime/guarded_call.hpp"
#include "runtime_impl.hpp"
#include "task_state.hpp"

namespace qv_ble_core::runtime {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::runtime::asio_context"};

using Strand = asio::strand<asio::io_context::executor_type>;
using StopCallback = std::stop_callback<std::function<void()>>;

// Turns a stop request into a cancellation emitted on the coroutine's strand, where the
// signal may be touched. Lives as long as the coroutine.
struct CancelLink {
    explicit CancelLink(Strand s) : strand(std::move(s)) {}

    Strand strand;
    asio::cancellation_signal signal;
    std::optional<StopCallback> on_abort;
    std::optional<StopCallback> on_shutdown;
};

}  // namespace

asio::io_context& io_context(Runtime& runtime) {
    return runtime.impl().io;
}

AbortHandle co_spawn(Runtime& runtime, asio::awaitable<void> task) {
    auto& impl = runtime.impl();
    auto state = std::make_shared<detail::TaskState>();
    auto link = std::make_shared<CancelLink>(asio::make_strand(impl.io));

    std::weak_ptr<CancelLink> weak_link = link;
    // Captures the link weakly because the link owns this callback; once the coroutine has ended,
    // an abort does nothing.
    link->on_abort.emplace(state->stop.get_token(), [weak_link] {
        auto held = weak_link.lock();
        if (!held) return;
        asio::post(held->strand, [weak_link] {
            if (auto alive = weak_link.lock()) alive->signal.emit(asio::cancellation_type::terminal);
        });
    });
    // Shutdown goes through the task's own stop source, so it cancels the coroutine the same way
    // abort() does.
    link->on_shutdown.emplace(impl.shutdown.get_token(), [state] { state->stop.request_stop(); });

    asio::co_spawn(
        link->strand, std::move(task),
        asio::bind_cancellation_slot(link->signal.slot(), [state, link](std::exception_ptr error) mutable {
            // Read first: an aborted coroutine usually ends with a cancellation error, and that
            // error is not logged.
            const bool aborted = state->stop.stop_requested();
            // Frees the stop callbacks now, so later aborts or a shutdown no longer reach a
            // finished coroutine.
            link.reset();
            state->finished.store(true);
            if (error && !aborted) log.error("Coroutine task failed: {}", describe(error));
        }));
    return AbortHandle(std::move(state));
}

asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace qv_ble_core::runtime
