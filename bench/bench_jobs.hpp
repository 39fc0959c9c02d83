#pragma once
// What the scheduling benchmarks share: a runtime of their own, and a count of finished jobs
// that the benchmark's thread waits on.

#include <atomic>

#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::bench {

inline qv_ble_core::runtime::Runtime& bench_runtime() {
    static qv_ble_core::runtime::Runtime runtime(
        qv_ble_core::runtime::RuntimeOptions{.worker_threads = 2, .thread_name = "bench"});
    return runtime;
}

class Countdown {
public:
    void reset(int count) { left_.store(count, std::memory_order_relaxed); }
    void done_one() {
        if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) left_.notify_one();
    }
    void wait() {
        for (int left = left_.load(std::memory_order_acquire); left != 0;
             left = left_.load(std::memory_order_acquire))
            left_.wait(left, std::memory_order_acquire);
    }

private:
    std::atomic<int> left_{0};
};

// Hands `count` jobs to `post`, each counting down, and waits for the last to finish.
template <typename Post>
void run_jobs(Countdown& countdown, int count, Post post) {
    countdown.reset(count);
    for (int job = 0; job < count; ++job) post([&countdown] { countdown.done_one(); });
    countdown.wait();
}

}  // namespace tolvo_sdk::bench
