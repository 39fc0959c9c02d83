#pragma once
// Delivery of sensor records and device events to their callbacks: each call queues one
// job on its kind's dispatcher and returns at once. The job reads the kind's slot when
// its turn comes, so a callable set while jobs wait receives them; with the slot empty
// the job is dropped without a record.

#include <cstdint>
#include <string>

#include "model/types.hpp"

namespace tolvo_sdk::wiring {

void dispatch_eeg(std::string device_id, model::EegRecord record);
void dispatch_imu(std::string device_id, model::ImuRecord record);
void dispatch_ppg(std::string device_id, model::PpgRecord record);
void dispatch_host_event(std::string device_id, std::uint8_t code, std::uint32_t value);
void dispatch_audio_event(std::string device_id, std::uint8_t code, std::uint32_t value);
void dispatch_device_event(std::string device_id, std::uint8_t code, std::uint32_t first,
                           std::uint32_t second);

// The jobs' bodies: call the kind's current callable, if any, on this thread.
void run_eeg_callback(const std::string& device_id, model::EegRecord record);
void run_imu_callback(const std::string& device_id, model::ImuRecord record);
void run_ppg_callback(const std::string& device_id, model::PpgRecord record);
void run_host_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t value);
void run_audio_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t value);
void run_device_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t first,
                               std::uint32_t second);

}  // namespace tolvo_sdk::wiring
