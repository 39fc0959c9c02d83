/*
 * Copies each EEG packet or RR report into a `PostedAlgoInput`. `post` charges its footprint
 * against the memory bound and queues it in `waiting_`. The first poster to find `draining_` false
 * schedules `drain` as a blocking job. That drain repeatedly swaps `waiting_` out, feeds each
 * input to `consume_`, calls `flush_` in stretches, and adds what it consumed to `handled_` on its
 * next pass under the lock. The counters `posted_` and `handled_`, and the flag `draining_`, are
 * what `wait_until_drained` and the destructor wait on through `changed_`.
 */
#include "wiring/engine_intake.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::wiring {
namespace {

constinit core::Logger log{"tolvo_sdk::algo::engine"};

}  // namespace

EngineIntake::EngineIntake(Consumer consume, IntakeLimits limits)
    : EngineIntake(std::move(consume), nullptr, limits) {}

EngineIntake::EngineIntake(Consumer consume, Flush flush, IntakeLimits limits)
    : consume_(std::move(consume)), flush_(std::move(flush)), limits_(limits) {}

void EngineIntake::post_eeg_packet(const std::string& device_id, const model::EegRecord& packet,
                                   std::size_t channels) {
    // Other record fields stay default-initialised, so only the voltages add to the footprint.
    model::EegRecord copy;
    copy.seq_num = packet.seq_num;
    copy.sample_rate_hz = packet.sample_rate_hz;
    copy.eeg_voltages = packet.eeg_voltages;
    post(PostedAlgoInput{device_id, PostedEegPacket{std::move(copy), channels}});
}

void EngineIntake::post_rr_intervals(const std::string& device_id,
                                     std::span<const std::uint32_t> rr_intervals_ms,
                                     std::uint32_t confidence) {
    post(PostedAlgoInput{device_id,
                         PostedRrIntervals{{rr_intervals_ms.begin(), rr_intervals_ms.end()}, confidence}});
}

// It counts allocated capacity, not size. For example, an EEG input whose voltages have capacity
// 256 and whose id has capacity 17 costs `sizeof(PostedAlgoInput)` plus 17 plus 1024 bytes.
std::size_t EngineIntake::footprint(const PostedAlgoInput& input) {
    std::size_t bytes = sizeof(PostedAlgoInput) + input.device_id.capacity();
    if (const auto* eeg = std::get_if<PostedEegPacket>(&input.input))
        bytes += eeg->packet.eeg_voltages.capacity() * sizeof(float);
    else if (const auto* rr = std::get_if<PostedRrIntervals>(&input.input))
        bytes += rr->rr_intervals_ms.capacity() * sizeof(std::uint32_t);
    return bytes;
}

void EngineIntake::post(PostedAlgoInput input) {
    // The footprint is measured before `input` is moved into the queue.
    const auto bytes = footprint(input);
    // Freed after the lock is let go.
    Batch dropped;
    {
        std::lock_guard lock(mutex_);
        // Eviction stops once the queue is empty, so a single input larger than the whole bound is
        // still accepted.
        make_room(bytes, dropped);
        waiting_.push_back(std::move(input));
        waiting_bytes_ += bytes;
        ++posted_;
        // `std::exchange` returns the old flag: a drain that is already scheduled or running will
        // pick this input up in its next batch.
        if (std::exchange(draining_, true)) return;
    }
    start_drain();
}

void EngineIntake::make_room(std::size_t incoming, Batch& dropped) {
    // For example, with 100 bytes left under the bound and a 1,100-byte input incoming, it drops
    // the oldest inputs until at least 1,000 bytes have been freed.
    while (!waiting_.empty() && waiting_bytes_ + incoming > limits_.memory_bound) {
        auto& oldest = waiting_.front();
        waiting_bytes_ -= footprint(oldest);
        if (std::holds_alternative<PostedEegPacket>(oldest.input))
            ++unreported_.eeg_packets;
        else
            ++unreported_.rr_reports;
        // Dropped inputs count as handled, so `wait_until_drained` does not wait for inputs that
        // will never be consumed.
        ++handled_;
        dropped.push_back(std::move(oldest));
        waiting_.pop_front();
    }
}

void EngineIntake::start_drain() {
    try {
        qv_ble_core::runtime::current_or_shared().post_blocking([this] { drain(); });
    } catch (const std::exception& e) {
        // What waits stays for the next post, which tries again; the stream goes on.
        {
            std::lock_guard lock(mutex_);
            // Clearing the flag lets the next `post` schedule a drain. It also releases a
            // destructor that is waiting on `!draining_`.
            draining_ = false;
            notify_waiters();
        }
        log.error("Algorithm inputs wait: no thread takes them to the engine: {}", e.what());
    }
}

void EngineIntake::drain() {
    Batch batch;
    std::size_t consumed = 0;
    for (;;) {
        Dropped dropped;
        {
            std::unique_lock lock(mutex_);
            // Inputs from the previous batch are counted only here, after their final flush. On
            // the first pass `consumed` is 0.
            handled_ += std::exchange(consumed, 0);
            notify_waiters();
            // Posters that come meanwhile find the drain running and signal nothing: while a
            // stream flows, the drain wakes once per linger instead of once per input.
            if (waiting_.empty() && !closing_)
                changed_.wait_for(lock, limits_.idle_linger, [&] { return closing_; });
            const bool going_idle = waiting_.empty();
            dropped = take_drop_report(going_idle);
            // With `closing_` set but inputs still waiting, the drain keeps consuming them before
            // it goes idle, so the destructor waits for them too.
            if (going_idle) {
                // The intake may be destroyed once the lock is let go: nothing below touches it.
                draining_ = false;
                notify_waiters();
            } else {
                // `batch` is empty at this point, so the swap leaves `waiting_` empty as well.
                batch.swap(waiting_);
                waiting_bytes_ = 0;
            }
        }
        if (dropped.any())
            log.warn(
                "Algorithm engine fell behind: dropped the {} oldest waiting inputs ({} EEG packets, {} "
                "RR interval reports)",
                dropped.eeg_packets + dropped.rr_reports, dropped.eeg_packets, dropped.rr_reports);
        if (batch.empty()) return;
        std::size_t since_flush = 0;
        for (const auto& input : batch) {
            try {
                consume_(input);
            } catch (const std::exception& e) {
                log.error("Algorithm input for '{}' failed: {}", input.device_id, e.what());
            }
            // For example, a batch of 70 inputs with 32 per flush is flushed after inputs 32 and
            // 64, and then after 70. With `inputs_per_flush` set to 0 the count never matches, so
            // only the end-of-batch flush runs.
            if (++since_flush == limits_.inputs_per_flush) {
                run_flush();
                since_flush = 0;
            }
        }
        if (since_flush > 0) run_flush();
        consumed = batch.size();
        batch.clear();
    }
}

void EngineIntake::run_flush() {
    if (!flush_) return;
    try {
        flush_();
    } catch (const std::exception& e) {
        log.error("Algorithm results failed: {}", e.what());
    }
}

EngineIntake::Dropped EngineIntake::take_drop_report(bool going_idle) {
    // The first drops are reported at once. Later ones wait until `drop_warning_interval` has
    // passed since the last report, unless the drain is going idle. For example, drops at 0 ms are
    // reported, and drops at 400 ms are held until 1000 ms.
    if (!unreported_.any()) return {};
    const auto now = std::chrono::steady_clock::now();
    if (!going_idle && reported_drops_ && now - last_drop_report_ < limits_.drop_warning_interval) return {};
    reported_drops_ = true;
    last_drop_report_ = now;
    return std::exchange(unreported_, Dropped{});
}

void EngineIntake::notify_waiters() {
    if (waiters_ > 0) changed_.notify_all();
}

EngineIntake::~EngineIntake() {
    std::unique_lock lock(mutex_);
    // Setting `closing_` and notifying cuts short a drain that is lingering. Raising `waiters_`
    // makes the drain's `notify_waiters` reach this wait. With no drain running, the destructor
    // returns at once.
    closing_ = true;
    changed_.notify_all();
    ++waiters_;
    changed_.wait(lock, [&] { return !draining_; });
    --waiters_;
}

void EngineIntake::wait_until_drained() {
    std::unique_lock lock(mutex_);
    // Only inputs posted before this call are awaited; later posts raise `posted_` but not
    // `target`.
    const auto target = posted_;
    ++waiters_;
    changed_.wait(lock, [&] { return handled_ >= target; });
    --waiters_;
}

}  // namespace tolvo_sdk::wiring
