#include "model/device_algorithm_sinks.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/lock.hpp"
#include "core/never_destroyed.hpp"

namespace tolvo_sdk::model {
namespace {

// The function is shared out and called after the lock is let go, so a sink may run
// for as long as it needs and may replace itself.
template <typename Function>
class SinkSlot {
public:
    void set(Function sink) {
        auto next = sink ? std::make_shared<const Function>(std::move(sink)) : nullptr;
        std::unique_lock lock(mutex_);
        current_.swap(next);
    }
    std::shared_ptr<const Function> get() const {
        std::shared_lock lock(mutex_);
        return current_;
    }

private:
    mutable core::SharedMutex mutex_;
    std::shared_ptr<const Function> current_;
};

SinkSlot<EegAlgorithmSink>& eeg_slot() {
    return tolvo_sdk::core::never_destroyed<SinkSlot<EegAlgorithmSink>>();
}

SinkSlot<RrIntervalSink>& rr_slot() {
    return tolvo_sdk::core::never_destroyed<SinkSlot<RrIntervalSink>>();
}

}  // namespace

void set_eeg_algorithm_sink(EegAlgorithmSink sink) {
    eeg_slot().set(std::move(sink));
}

void set_rr_interval_sink(RrIntervalSink sink) {
    rr_slot().set(std::move(sink));
}

void feed_eeg_to_algorithms(const std::string& device_id, const EegRecord& record, std::size_t channels) {
    if (const auto sink = eeg_slot().get()) (*sink)(device_id, record, channels);
}

void feed_rr_intervals_to_algorithms(const std::string& device_id,
                                     std::span<const std::uint32_t> rr_intervals, std::uint32_t confidence) {
    if (const auto sink = rr_slot().get()) (*sink)(device_id, rr_intervals, confidence);
}

}  // namespace tolvo_sdk::model
