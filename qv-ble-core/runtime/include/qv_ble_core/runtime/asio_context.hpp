#pragma once
// Asio access to a runtime, for the few coroutine-based files that need its executor.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "qv_ble_core/runtime.hpp"

namespace qv_ble_core::runtime {

asio::io_context& io_context(Runtime& runtime);

// Starts `task` on a strand of `runtime`'s workers. Aborting it (or shutting the runtime
// down) cancels the operation the coroutine awaits.
AbortHandle co_spawn(Runtime& runtime, asio::awaitable<void> task);

}  // namespace qv_ble_core::runtime
