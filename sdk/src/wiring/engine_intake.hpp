#pragma once
// Carries the message handler's EEG packets and RR intervals into the algorithm engine on a
// job of its own, so a device's listener (and with it the device's stream callbacks) never
// waits for an inference or for another device's turn at the engine's lock.
//
// Work moves in batches. A poster appends under a short lock and never waits; one that finds
// the drain running leaves its input for the drain's next batch and signals nothing. Only a
// poster that finds the drain idle starts it, as a job on a blocking thread of the poster's
// runtime, so at most one drain runs. The drain takes everything waiting in one step and
// feeds it to the engine in posting order; when it runs dry it lingers a moment for more
// before it lets its thread go, so a steady stream wakes it about once per linger rather
// than once per packet, and an idle engine holds no thread.
//
// When the engine falls behind, inputs wait up to a memory bound. Past it the oldest waiting
// inputs go, whatever their device, so every headset's EEG and heartbeats skip the same
// stretch of time, as if the link had lost it; the drain reports how many in a warning at
// most once per interval.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/lock.hpp"
#include "model/types.hpp"

namespace tolvo_sdk::wiring {

struct PostedEegPacket {
    // Only what the engine reads: the sequence number, the sample rate and the voltages.
    model::EegRecord packet;
    std::size_t channels = 0;
};

struct PostedRrIntervals {
    std::vector<std::uint32_t> rr_intervals_ms;
    std::uint32_t confidence = 0;
};

struct PostedAlgoInput {
    std::string device_id;
    std::variant<PostedEegPacket, PostedRrIntervals> input;
};

struct IntakeLimits {
    // About an hour of one headset's EEG and heartbeats, or 20 s of 200 headsets'.
    std::size_t memory_bound = std::size_t{32} << 20;
    std::chrono::milliseconds drop_warning_interval{1000};
    // How long a drain that ran dry waits for more before it lets its thread go.
    std::chrono::milliseconds idle_linger{10};
    // Inputs consumed between two flushes at most, so that a long batch's results leave in
    // stretches rather than all at its end.
    std::size_t inputs_per_flush = 32;
};

class EngineIntake {
public:
    using Consumer = std::function<void(const PostedAlgoInput&)>;
    using Flush = std::function<void()>;

    // `consume` runs on the intake's job with no lock of ours held.
    explicit EngineIntake(Consumer consume, IntakeLimits limits = {});
    // `flush` too, after every `inputs_per_flush` inputs consumed and after the last of each
    // batch, before wait_until_drained counts them: a consumer may gather what its inputs
    // yield and hand it on there, several at once.
    EngineIntake(Consumer consume, Flush flush, IntakeLimits limits = {});
    // Waits for a drain in progress to end.
    ~EngineIntake();
    EngineIntake(const EngineIntake&) = delete;
    EngineIntake& operator=(const EngineIntake&) = delete;

    void post_eeg_packet(const std::string& device_id, const model::EegRecord& packet, std::size_t channels);
    void post_rr_intervals(const std::string& device_id, std::span<const std::uint32_t> rr_intervals_ms,
                           std::uint32_t confidence);

    // Returns once everything posted before the call has been consumed or dropped.
    void wait_until_drained();

    // What a waiting input counts against the memory bound.
    static std::size_t footprint(const PostedAlgoInput& input);

private:
    struct Dropped {
        std::uint64_t eeg_packets = 0;
        std::uint64_t rr_reports = 0;
        bool any() const { return eeg_packets + rr_reports > 0; }
    };
    using Batch = std::deque<PostedAlgoInput>;

    void post(PostedAlgoInput input);
    // With the lock held: moves the oldest inputs into `dropped` until `incoming` more bytes fit.
    void make_room(std::size_t incoming, Batch& dropped);
    void start_drain();
    void drain();
    // With the lock held: the drops to report now, if any; a drain about to go idle reports
    // whatever it has.
    Dropped take_drop_report(bool going_idle);
    void notify_waiters();

    void run_flush();

    const Consumer consume_;
    const Flush flush_;
    const IntakeLimits limits_;
    core::Mutex mutex_;
    std::condition_variable_any changed_;
    Batch waiting_;
    std::size_t waiting_bytes_ = 0;
    // Posted, and consumed or dropped: what wait_until_drained compares.
    std::uint64_t posted_ = 0;
    std::uint64_t handled_ = 0;
    // Threads in wait_until_drained or the destructor; nobody is signalled while none waits.
    int waiters_ = 0;
    bool draining_ = false;
    bool closing_ = false;
    Dropped unreported_;
    std::chrono::steady_clock::time_point last_drop_report_{};
    bool reported_drops_ = false;
};

}  // namespace tolvo_sdk::wiring
