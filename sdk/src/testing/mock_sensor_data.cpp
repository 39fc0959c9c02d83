#include "testing/mock_sensor_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "proto/frame.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;

// ---- EEG

constexpr std::uint32_t kEegSamples = 32;
constexpr std::uint32_t kEegWaveChannels = 6;
constexpr std::uint32_t kEegTimestampStepMs = 125;

struct ElectrodeBase {
    proto::Boxed<EegElectrodeStatus> EegElectrodeStatusSet::*member;
    float impedance_ohm;
};

constexpr std::array<ElectrodeBase, 7> kElectrodes{{
    {&EegElectrodeStatusSet::m1, 5000.0f},
    {&EegElectrodeStatusSet::t3, 8000.0f},
    {&EegElectrodeStatusSet::a1, 12000.0f},
    {&EegElectrodeStatusSet::m2, 18000.0f},
    {&EegElectrodeStatusSet::t4, 6000.0f},
    {&EegElectrodeStatusSet::a2, 25000.0f},
    {&EegElectrodeStatusSet::ref2, 3000.0f},
}};
constexpr float kLeadOffImpedanceOhm = 30000.0f;

// One period of the waveform over the phase p in [0, 1), peak 1.
float unit_wave(Waveform waveform, float p) {
    switch (waveform) {
        case Waveform::Sine:
            return std::sin(kTwoPi * p);
        case Waveform::Square:
            return p < 0.5f ? 1.0f : -1.0f;
        case Waveform::Triangle:
            return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case Waveform::Sawtooth:
            return 2.0f * p - 1.0f;
    }
    return 0.0f;
}

// `tick` is the sample's index in the whole stream.
float wave_channel_value(Waveform waveform, std::uint32_t channel, std::uint32_t tick, float rate) {
    const float phase = static_cast<float>(channel) * 0.3f / kTwoPi;
    const float cycles = static_cast<float>(2 * channel + 8) * static_cast<float>(tick) / rate;
    return 150.0f * unit_wave(waveform, std::fmod(phase + cycles, 1.0f));
}

float reference_channel_value(std::uint32_t tick, float rate) {
    return 10.0f * std::sin(static_cast<float>(tick) * 0.5f / rate * kTwoPi);
}

EegElectrodeStatusSet electrode_statuses(std::uint32_t seq_num) {
    EegElectrodeStatusSet statuses;
    for (std::uint32_t k = 0; k < kElectrodes.size(); ++k) {
        const float drift = std::sin(static_cast<float>(k) + static_cast<float>(seq_num) * 0.1f);
        const float impedance = (drift * 0.2f + 1.0f) * kElectrodes[k].impedance_ohm;
        statuses.*kElectrodes[k].member = EegElectrodeStatus{
            .lead_off = impedance > kLeadOffImpedanceOhm,
            .aclq_state = EegContactState::EegContactUnknown,
            .impedance = impedance,
        };
    }
    return statuses;
}

// ---- IMU

constexpr std::uint32_t kImuPacketsPerSecond = 20;
constexpr std::uint32_t kImuTimestampStepMs = 10;
constexpr std::size_t kImuSampleBytes = 6;
// More samples than this cannot fit one frame's payload, whatever else the packet holds: such
// a rate is refused before anything is allocated.
constexpr std::uint32_t kImuMaxSamples = proto::kMaxPayloadLength / (2 * kImuSampleBytes);

// Float to signed 16 bits: toward zero, saturating at the limits; NaN gives 0.
std::int16_t saturate_i16(float value) {
    if (std::isnan(value)) return 0;
    const float clamped =
        std::clamp(std::trunc(value), static_cast<float>(std::numeric_limits<std::int16_t>::min()),
                   static_cast<float>(std::numeric_limits<std::int16_t>::max()));
    return static_cast<std::int16_t>(clamped);
}

void append_sample(std::vector<std::uint8_t>& out, const std::array<float, 3>& xyz) {
    for (float axis : xyz) {
        const auto bits = static_cast<std::uint16_t>(saturate_i16(axis));
        out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
}

std::int32_t reported_imu_rate(std::uint32_t sample_rate_hz) {
    switch (sample_rate_hz) {
        case 25:
        case 50:
        case 200:
        case 400:
        case 800:
            return static_cast<std::int32_t>(sample_rate_hz);
        default:
            return ImuSampleRate::ImuSampleRate100hz;
    }
}

// ---- PPG

constexpr std::uint32_t kPpgRawSamples = 25;
constexpr std::uint32_t kPpgTimestampStepMs = 40;
constexpr std::uint32_t kPpgVitalsTimestampStepMs = 1000;
constexpr std::uint32_t kPpgContactOffEvery = 20;
// Heart rate, HRV and SpO2.
constexpr std::uint32_t kPpgVitalsMode = 0x02 | 0x04 | 0x08;

std::int32_t truncate_i32(float value) {
    return static_cast<std::int32_t>(value);
}

// The whole part of a non-negative value; 0 for a negative one.
std::uint32_t whole_or_zero(float value) {
    return value > 0.0f ? static_cast<std::uint32_t>(value) : 0;
}

RawData raw_optical_sample(std::uint32_t tick) {
    const float e = static_cast<float>(tick) * 0.1f;
    return RawData{
        .green1 = 50000 + truncate_i32(10000.0f * std::sin(1.2f * e)),
        .green2 = 48000 + truncate_i32(9000.0f * std::sin(1.2f * e + 0.1f)),
        .ir = 30000 + truncate_i32(5000.0f * std::sin(e)),
        .red = 25000 + truncate_i32(4000.0f * std::sin(e + 0.2f)),
    };
}

std::uint32_t confidence_if_present(std::uint32_t value, std::uint32_t confidence) {
    return value != 0 ? confidence : 0;
}

}  // namespace

core::Result<Waveform, std::string> parse_waveform(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, Waveform>, 4> kNames{{
        {"sine", Waveform::Sine},
        {"square", Waveform::Square},
        {"triangle", Waveform::Triangle},
        {"sawtooth", Waveform::Sawtooth},
    }};
    // Only ASCII letters change case: no other character lower-cases into one of the names.
    std::string lower(name);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [text, waveform] : kNames)
        if (lower == text) return waveform;
    return core::Err{
        fmt::format("Invalid waveform type: '{}'. Must be one of: sine, square, triangle, sawtooth", name)};
}

EegData mock_eeg_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz, Waveform waveform) {
    EegData eeg;
    eeg.seq_num = seq_num;
    eeg.timestamp_ms = seq_num * kEegTimestampStepMs;
    eeg.sample_rate_hz = EegSampleRate::EegSampleRate256hz;
    eeg.electrode_status = electrode_statuses(seq_num);
    eeg.filter = 1;
    const float rate = static_cast<float>(sample_rate_hz);
    const std::uint32_t first_tick = kEegSamples * seq_num;
    eeg.eeg_voltages.reserve(kEegSamples * (kEegWaveChannels + 1));
    for (std::uint32_t i = 0; i < kEegSamples; ++i) {
        const std::uint32_t tick = i + first_tick;
        for (std::uint32_t j = 0; j < kEegWaveChannels; ++j)
            eeg.eeg_voltages.push_back(wave_channel_value(waveform, j, tick, rate));
        eeg.eeg_voltages.push_back(reference_channel_value(tick, rate));
    }
    return eeg;
}

core::Result<ImuData, std::string> mock_imu_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz) {
    const std::uint32_t samples = sample_rate_hz / kImuPacketsPerSecond;
    if (samples > kImuMaxSamples)
        return core::Err{
            fmt::format("IMU sample rate {} needs {} samples per packet, more than one frame can carry",
                        sample_rate_hz, samples)};
    ImuData imu;
    imu.seq_num = seq_num;
    imu.timestamp_ms = seq_num * kImuTimestampStepMs;
    imu.sample_rate = reported_imu_rate(sample_rate_hz);
    imu.acc_scale = 1.0f;
    imu.gyro_scale = 1.0f;
    imu.acc_data.reserve(samples * kImuSampleBytes);
    imu.gyro_data.reserve(samples * kImuSampleBytes);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const float theta = static_cast<float>(2 * i) * kPi / static_cast<float>(samples);
        const float sin_theta = std::sin(theta);
        const float cos_theta = std::cos(theta);
        append_sample(imu.acc_data, {100.0f * sin_theta, 100.0f * cos_theta, 50.0f * sin_theta + 16384.0f});
        append_sample(imu.gyro_data, {50.0f * sin_theta, 50.0f * cos_theta, 30.0f * sin_theta});
    }
    return imu;
}

PpgData mock_ppg_data(std::uint32_t seq_num, std::uint32_t mode) {
    PpgReport report;
    report.raw.reserve(kPpgRawSamples);
    for (std::uint32_t i = 0; i < kPpgRawSamples; ++i)
        report.raw.push_back(raw_optical_sample(kPpgRawSamples * seq_num + i));

    const float f = static_cast<float>(seq_num) * 0.1f;
    report.hr = HrResult{
        .hr = 720 + 10 * whole_or_zero(8.0f * std::sin(f)),
        .confidence = 90 + whole_or_zero(8.0f * std::sin(0.3f * f)),
    };
    report.spo2 = Spo2Result{
        .spo2 = 97 + whole_or_zero(2.0f * std::sin(0.3f * f)),
        .confidence = 88 + whole_or_zero(10.0f * std::sin(0.4f * f)),
    };
    report.hrv = HrvResult{
        .rr_intervals = {45 + whole_or_zero(15.0f * std::sin(0.7f * f))},
        .confidence = 85 + whole_or_zero(12.0f * std::sin(0.5f * f)),
    };
    report.contact = seq_num % kPpgContactOffEvery == 0 ? PpgContact::ContactOff : PpgContact::ContactOn;

    return PpgData{
        .seq_num = seq_num,
        .timestamp_ms = seq_num * kPpgTimestampStepMs,
        .report_rate = PpgReportRate::PpgReportRate25hz,
        .mode = mode,
        .report = std::move(report),
    };
}

PpgData mock_ppg_data_with_vitals(std::uint32_t seq_num, std::uint32_t heart_rate, std::uint32_t spo2,
                                  std::uint32_t hrv, bool skin_contact) {
    PpgReport report;
    // The headset reports the heart rate in tenths of a beat per minute.
    report.hr = HrResult{.hr = 10 * heart_rate, .confidence = confidence_if_present(heart_rate, 95)};
    report.spo2 = Spo2Result{.spo2 = spo2, .confidence = confidence_if_present(spo2, 92)};
    report.hrv = HrvResult{.rr_intervals = {hrv}, .confidence = confidence_if_present(hrv, 90)};
    report.contact = skin_contact ? PpgContact::ContactOn : PpgContact::ContactOff;
    return PpgData{
        .seq_num = seq_num,
        .timestamp_ms = seq_num * kPpgVitalsTimestampStepMs,
        .report_rate = PpgReportRate::PpgReportRate1hz,
        .mode = kPpgVitalsMode,
        .report = std::move(report),
    };
}

}  // namespace tolvo_sdk::testing
