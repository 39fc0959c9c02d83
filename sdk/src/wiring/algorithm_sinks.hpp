#pragma once
// Where the message handler's sink hands sensor data to the mental-state algorithms. The
// algorithm routes are laid here the first time the engine is initialised; until then
// nothing is installed and the data only goes to the application's callbacks.
//
// A sink runs on the device's listener thread with no lock of ours held. It hands the data
// on to the algorithm thread without waiting for it, and must not keep the record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "algo/eeg_packet.hpp"
#include "model/types.hpp"

namespace tolvo_sdk::wiring {

// (device id, EEG packet, channels per sample: 7, 6 or 1).
using EegAlgorithmSink = std::function<void(const std::string&, const model::EegRecord&, std::size_t)>;
// (device id, RR intervals in ms, HRV confidence).
using RrIntervalSink = std::function<void(const std::string&, std::span<const std::uint32_t>, std::uint32_t)>;

// An empty function removes the sink.
void set_eeg_algorithm_sink(EegAlgorithmSink sink);
void set_rr_interval_sink(RrIntervalSink sink);

// Both do nothing while no sink is installed.
void feed_eeg_to_algorithms(const std::string& device_id, const model::EegRecord& record,
                            std::size_t channels);
void feed_rr_intervals_to_algorithms(const std::string& device_id,
                                     std::span<const std::uint32_t> rr_intervals, std::uint32_t confidence);

// What the engine reads of a record.
inline algo::EegPacket engine_packet(const model::EegRecord& record) {
    return {record.sample_rate_hz, record.eeg_voltages};
}

}  // namespace tolvo_sdk::wiring
