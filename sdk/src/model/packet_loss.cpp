#include "model/packet_loss.hpp"

#include <stdexcept>

namespace tolvo_sdk::model {

PacketLossCounter::PacketLossCounter(std::uint32_t step) : step_(step) {
    if (step == 0) throw std::invalid_argument("sequence step must be at least 1");
}

void PacketLossCounter::record_sequence(std::uint32_t sequence) {
    if (!initialized_.load()) {
        initialized_.store(true);
        total_received_.fetch_add(1);
    } else {
        const std::uint32_t last = last_sequence_.load();
        // Unsigned arithmetic wraps, so the number after 0xFFFFFFFF (step 1) is 0.
        const std::uint32_t expected = last + step_;
        if (sequence == expected) {
            total_received_.fetch_add(1);
        } else if (sequence > expected) {
            total_lost_.fetch_add(static_cast<std::uint32_t>(sequence - last - 1) / step_);
            total_received_.fetch_add(1);
        } else {
            total_received_.store(1);
            total_lost_.store(0);
        }
    }
    last_sequence_.store(sequence);
}

LossStats PacketLossCounter::loss_stats() const {
    LossStats stats;
    stats.total_received = total_received_.load();
    stats.total_lost = total_lost_.load();
    if (stats.total_received > 0)
        stats.loss_rate = static_cast<double>(stats.total_lost) /
                          (static_cast<double>(stats.total_received) + static_cast<double>(stats.total_lost));
    return stats;
}

void PacketLossCounter::reset() {
    last_sequence_.store(0);
    total_received_.store(0);
    total_lost_.store(0);
    initialized_.store(false);
}

}  // namespace tolvo_sdk::model
