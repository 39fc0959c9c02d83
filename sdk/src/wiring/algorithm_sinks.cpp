/*
 * Holds each algorithm sink in a CallbackSlot that is never destroyed. The setters replace the
 * slot's callable, and the feeders run whatever callable is current, passing the arguments
 * straight through.
 */
#include "wiring/algorithm_sinks.hpp"

#include <utility>

#include "core/callback_slot.hpp"
#include "core/never_destroyed.hpp"

namespace tolvo_sdk::wiring {
namespace {

using EegSlot = core::CallbackSlot<const std::string&, const model::EegRecord&, std::size_t>;
using RrSlot = core::CallbackSlot<const std::string&, std::span<const std::uint32_t>, std::uint32_t>;

// Setters and feeders reach each slot only through this accessor, so they share one instance.
EegSlot& eeg_slot() {
    return core::never_destroyed<EegSlot>();
}

RrSlot& rr_slot() {
    return core::never_destroyed<RrSlot>();
}

}  // namespace

void set_eeg_algorithm_sink(EegAlgorithmSink sink) {
    eeg_slot().set(std::move(sink));
}

void set_rr_interval_sink(RrIntervalSink sink) {
    rr_slot().set(std::move(sink));
}

void feed_eeg_to_algorithms(const std::string& device_id, const model::EegRecord& record,
                            std::size_t channels) {
    // The record is lent by reference for the duration of the call only.
    eeg_slot().run(device_id, record, channels);
}

void feed_rr_intervals_to_algorithms(const std::string& device_id,
                                     std::span<const std::uint32_t> rr_intervals, std::uint32_t confidence) {
    rr_slot().run(device_id, rr_intervals, confidence);
}

}  // namespace tolvo_sdk::wiring
