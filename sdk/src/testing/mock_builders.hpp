#pragma once
// Complete headset-to-application frames for tests and demonstrations: sensor packets,
// a device event and two replies, each a TolvoResp with err_code 0 framed from module 1 to
// module 0. The application feeds them to the receive path like bytes from a headset. The
// builders send, store and log nothing.

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "proto/msg_builder.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::testing {

// The frame, or the text of why the request cannot be one.
using MockFrame = core::Result<proto::Frame, std::string>;

MockFrame create_mock_eeg_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz);
MockFrame create_mock_eeg_data_with_waveform(std::uint32_t seq_num, std::uint32_t sample_rate_hz,
                                             const std::string& waveform_type);
MockFrame create_mock_imu_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz);
MockFrame create_mock_ppg_data(std::uint32_t seq_num, std::uint32_t mode);
MockFrame create_mock_ppg_data_with_vitals(std::uint32_t seq_num, std::uint32_t heart_rate,
                                           std::uint32_t spo2, std::uint32_t hrv, bool skin_contact);
// Any type number is carried as given.
MockFrame create_mock_device_event(std::uint32_t timestamp, std::int32_t event_type);
MockFrame build_mock_generic_response(std::uint32_t msg_id);
MockFrame build_mock_device_info_response(std::uint32_t msg_id, const std::string& serial_number);

// Frames a reply, refusing one longer than a frame can carry without a log record.
MockFrame frame_mock_reply(const proto::tolvo::TolvoResp& reply);

}  // namespace tolvo_sdk::testing
