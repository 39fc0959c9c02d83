#include "model/device_loss_stats.hpp"

#include "core/log.hpp"
#include "model/device.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

std::string_view stream_label(SensorStream stream) {
    switch (stream) {
        case SensorStream::Eeg:
            return "EEG";
        case SensorStream::Imu:
            return "IMU";
        case SensorStream::Ppg:
            return "PPG";
    }
    return "?";
}

}  // namespace

std::shared_ptr<PacketLossCounter> loss_counter(std::string_view id, SensorStream stream) {
    const auto state = get_or_create_device_state(id);
    switch (stream) {
        case SensorStream::Eeg:
            return state->eeg_loss();
        case SensorStream::Imu:
            return state->imu_loss();
        case SensorStream::Ppg:
            return state->ppg_loss();
    }
    return state->eeg_loss();
}

std::shared_ptr<PacketLossCounter> eeg_loss_counter(std::string_view id) {
    return loss_counter(id, SensorStream::Eeg);
}

std::shared_ptr<PacketLossCounter> imu_loss_counter(std::string_view id) {
    return loss_counter(id, SensorStream::Imu);
}

std::shared_ptr<PacketLossCounter> ppg_loss_counter(std::string_view id) {
    return loss_counter(id, SensorStream::Ppg);
}

LossStats device_loss_stats(std::string_view id, SensorStream stream) {
    return loss_counter(id, stream)->loss_stats();
}

void reset_device_loss_stats(std::string_view id, SensorStream stream) {
    loss_counter(id, stream)->reset();
    log.info("[{}] {} loss stats reset", device_short_name(id), stream_label(stream));
}

}  // namespace tolvo_sdk::model
