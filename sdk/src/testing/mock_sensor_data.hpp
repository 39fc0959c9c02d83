#pragma once
// Synthetic sensor packets shaped like a headset's, for tests and for showing the data path
// without hardware. The arithmetic is 32-bit float in one fixed order of operations, so a
// packet is the same bit for bit on every build and can be recomputed elsewhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::testing {

enum class Waveform : std::uint8_t { Sine, Square, Triangle, Sawtooth };

// Any letter case; the error is the text the application is shown.
core::Result<Waveform, std::string> parse_waveform(std::string_view name);

// 32 samples of seven channels: six 150 µV waves of 8 + 2j Hz at `sample_rate_hz` and a
// 10 µV reference wave of 0.5 Hz, with electrode impedances that drift with `seq_num`.
proto::tolvo::EegData mock_eeg_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz, Waveform waveform);

// One circle of accelerometer and gyroscope motion in `sample_rate_hz` ÷ 20 samples; refused
// when that many samples could not travel in one frame.
core::Result<proto::tolvo::ImuData, std::string> mock_imu_data(std::uint32_t seq_num,
                                                               std::uint32_t sample_rate_hz);

// 25 raw optical samples and slowly varying heart rate, SpO2 and RR interval.
proto::tolvo::PpgData mock_ppg_data(std::uint32_t seq_num, std::uint32_t mode);

// The given vital signs without raw samples; a zero value reports zero confidence.
proto::tolvo::PpgData mock_ppg_data_with_vitals(std::uint32_t seq_num, std::uint32_t heart_rate,
                                                std::uint32_t spo2, std::uint32_t hrv, bool skin_contact);

}  // namespace tolvo_sdk::testing
