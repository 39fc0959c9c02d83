#pragma once
// The runtime's insides; only files that drive Asio directly include this.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/fork_state.hpp"
#include "qv_ble_core/runtime.hpp"
#include "blocking_pool.hpp"

namespace qv_ble_core::runtime {

struct Runtime::Impl {
    Impl(Runtime& owner, const RuntimeOptions& options);
    // Stops the tasks, lets the blocking jobs end, then stops and joins the workers.
    void shut_down();

    // First in, last out: counted before any thread starts, until every one is joined.
    tolvo_sdk::core::RunningThreads running;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    // Triggered when the runtime shuts down; every task's own stop follows it.
    std::stop_source shutdown;
    BlockingPool pool;
    std::vector<std::thread> workers;

private:
    void run_worker();
    void stop_workers();

    Runtime& owner_;
    std::string worker_name_;
};

}  // namespace qv_ble_core::runtime
