#pragma once
// Loss statistics per sensor stream of a device, as the application reads and resets
// them. Both register the device when it is new.

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/packet_loss.hpp"

namespace tolvo_sdk::model {

enum class SensorStream : std::uint8_t { Eeg, Imu, Ppg };

std::shared_ptr<PacketLossCounter> loss_counter(std::string_view id, SensorStream stream);
LossStats device_loss_stats(std::string_view id, SensorStream stream);
// The next packet of the stream counts as its first.
void reset_device_loss_stats(std::string_view id, SensorStream stream);

}  // namespace tolvo_sdk::model
