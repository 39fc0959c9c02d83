#pragma once
// What the engine reads of an EEG packet.

#include <cstdint>
#include <span>

namespace tolvo_sdk::algo {

struct EegPacket {
    // 0 when the packet does not state it.
    std::uint32_t sample_rate_hz = 0;
    // Microvolts, sample-major.
    std::span<const float> eeg_voltages;
};

}  // namespace tolvo_sdk::algo
