#include "model/types.hpp"

#include <algorithm>

namespace tolvo_sdk::model {
namespace {

std::size_t whole_raw_samples(const std::vector<float>& voltages) {
    return voltages.size() / kRawEegChannels;
}

std::vector<float> reference_series(const std::vector<float>& voltages) {
    std::vector<float> reference(whole_raw_samples(voltages));
    for (std::size_t i = 0; i < reference.size(); ++i)
        reference[i] = voltages[i * kRawEegChannels + kReferenceChannel];
    return reference;
}

float median_of_three(float a, float b, float c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// A poorly contacting REF2 gives single-sample spikes; a 3-point median with the ends
// repeated removes them without shifting the series.
std::vector<float> sliding_median(const std::vector<float>& series) {
    std::vector<float> filtered(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        const float before = series[i == 0 ? 0 : i - 1];
        const float after = series[std::min(i + 1, series.size() - 1)];
        filtered[i] = median_of_three(before, series[i], after);
    }
    return filtered;
}

// The scalp channels of each whole raw sample less half of that sample's entry of
// `reference` (a series of the same length), in 32-bit floats.
std::vector<float> scalp_less_half_reference(const std::vector<float>& voltages,
                                             const std::vector<float>& reference) {
    std::vector<float> scalp;
    scalp.reserve(reference.size() * kScalpEegChannels);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const float offset = 0.5f * reference[i];
        for (std::size_t channel = 0; channel < kScalpEegChannels; ++channel)
            scalp.push_back(voltages[i * kRawEegChannels + channel] - offset);
    }
    return scalp;
}

std::vector<float> correction_reference(const std::vector<float>& voltages,
                                        ReferenceDegradation degradation) {
    switch (degradation) {
        case ReferenceDegradation::None:
            return reference_series(voltages);
        case ReferenceDegradation::Poor:
            return sliding_median(reference_series(voltages));
        case ReferenceDegradation::Lost:
            break;
    }
    // Without REF2 the reference channel means nothing: the channels stay as measured.
    return std::vector<float>(whole_raw_samples(voltages), 0.0f);
}

std::int16_t little_endian_i16(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

constexpr std::uint32_t kMaxUnreliableConfidence = 50;

bool valid_measurement(std::uint32_t value, std::uint32_t confidence) {
    return value != 0 && confidence > kMaxUnreliableConfidence;
}

}  // namespace

ReferenceDegradation reference_degradation(std::span<const ChannelStatusRecord> channel_status) {
    if (channel_status.size() < kElectrodeStatusCount) return ReferenceDegradation::None;
    const auto& ref2 = channel_status[kRef2Status];
    if (ref2.leadoff || ref2.quality == ContactQuality::Off) return ReferenceDegradation::Lost;
    if (ref2.quality == ContactQuality::Poor) return ReferenceDegradation::Poor;
    return ReferenceDegradation::None;
}

std::vector<float> linked_ear_average(const EegRecord& record) {
    if (record.layout == EegLayout::Rereferenced6Channel) return record.eeg_voltages;
    const auto& voltages = record.eeg_voltages;
    return scalp_less_half_reference(
        voltages, correction_reference(voltages, reference_degradation(record.channel_status)));
}

EegRecord rereferenced(const EegRecord& record) {
    if (record.layout == EegLayout::Rereferenced6Channel) return record;
    EegRecord result{
        .seq_num = record.seq_num,
        .timestamp_ms = record.timestamp_ms,
        .sample_rate_hz = record.sample_rate_hz,
        .channel_status = record.channel_status,
        .filter = record.filter,
        .eeg_voltages = scalp_less_half_reference(record.eeg_voltages, reference_series(record.eeg_voltages)),
        .layout = EegLayout::Rereferenced6Channel,
    };
    return result;
}

std::vector<ImuSample> scaled_samples(std::span<const std::uint8_t> data, float scale) {
    const double wide_scale = scale;
    std::vector<ImuSample> samples;
    samples.reserve(whole_imu_samples(data.size()));
    for (std::size_t offset = 0; offset + kImuSampleBytes <= data.size(); offset += kImuSampleBytes) {
        const auto* sample = data.data() + offset;
        samples.push_back({
            static_cast<double>(little_endian_i16(sample)) * wide_scale,
            static_cast<double>(little_endian_i16(sample + 2)) * wide_scale,
            static_cast<double>(little_endian_i16(sample + 4)) * wide_scale,
        });
    }
    return samples;
}

bool has_valid_hr(const PpgRecord& record) {
    return valid_measurement(record.heart_rate, record.hr_confidence);
}

bool has_valid_hrv(const PpgRecord& record) {
    return valid_measurement(record.hrv, record.hrv_confidence);
}

bool has_valid_spo2(const PpgRecord& record) {
    return valid_measurement(record.spo2, record.spo2_confidence);
}

std::array<std::vector<std::uint32_t>, kPpgRawChannels> raw_channels(const PpgRecord& record) {
    std::array<std::vector<std::uint32_t>, kPpgRawChannels> channels;
    for (auto& channel : channels) channel.reserve(record.raw_data.size() / kPpgRawChannels + 1);
    for (std::size_t i = 0; i < record.raw_data.size(); ++i)
        channels[i % kPpgRawChannels].push_back(record.raw_data[i]);
    return channels;
}

}  // namespace tolvo_sdk::model
