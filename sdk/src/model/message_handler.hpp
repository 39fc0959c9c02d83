#pragma once
// Turns what a device sends into application events: a summary log line per reply, the
// latest OTA reply kept in the device state, loss counting, sensor records for the
// callbacks and the algorithms, and device, host and audio events. Requests are ignored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/device_state.hpp"
#include "model/types.hpp"
#include "proto/message.hpp"

namespace tolvo_sdk::model {

// Where the handler's results go. None of these may wait: callbacks are queued, not run.
class DeviceMessageSink {
public:
    virtual ~DeviceMessageSink() = default;

    // Algorithms first, then the callback, for every EEG packet.
    virtual void eeg_to_algorithms(const std::string& id, const EegRecord& record, std::size_t channels) = 0;
    virtual void rr_intervals(const std::string& id, std::span<const std::uint32_t> rr_intervals,
                              std::uint32_t confidence) = 0;

    virtual void eeg(const std::string& id, EegRecord record) = 0;
    virtual void imu(const std::string& id, ImuRecord record) = 0;
    virtual void ppg(const std::string& id, PpgRecord record) = 0;
    virtual void device_event(const std::string& id, std::uint8_t code, std::uint32_t first,
                              std::uint32_t second) = 0;
    virtual void audio_event(const std::string& id, std::uint8_t code, std::uint32_t value) = 0;
    virtual void host_event(const std::string& id, std::uint8_t code, std::uint32_t value) = 0;
};

// Where every device's listener sends what its messages yield. The layer that joins the model
// to the application lays its sink once at start; until then the results go nowhere.
void set_message_sink(DeviceMessageSink& sink);
DeviceMessageSink& message_sink();

// Acts on one message of the device whose state is `state`. Never fails; never registers
// a device.
void handle_device_message(const std::string& device_id, DeviceState& state,
                           const proto::TolvoMessage& message, DeviceMessageSink& sink = message_sink());

// Channels per sample of an EEG packet of `value_count` voltages: 7, else 6, else 1.
std::size_t eeg_channel_count(std::size_t value_count);

model::EegRecord eeg_record_from(const proto::tolvo::EegData& data);
model::ImuRecord imu_record_from(const proto::tolvo::ImuData& data);
model::PpgRecord ppg_record_from(const proto::tolvo::PpgData& data, const proto::tolvo::PpgReport& report);

}  // namespace tolvo_sdk::model
