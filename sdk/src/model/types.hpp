#pragma once
// The sensor records the module hands to applications, and the values derived from them.
// Plain data: the binding layer wraps these, and the message handler and the algorithm
// engine use them without Python.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvo_sdk::model {

// Electrode contact from the device's AC lead-off measurement.
enum class ContactQuality : std::uint8_t { Unknown = 0, Good = 1, Poor = 2, Off = 3 };

struct ChannelStatusRecord {
    bool leadoff = false;
    ContactQuality quality = ContactQuality::Unknown;
    float impedance = 0.0f;  // ohms

    bool operator==(const ChannelStatusRecord&) const = default;
};

// Voltages as the device sends them (M1, T3, A1, M2, T4, A2 against REF2, then REF1 - REF2),
// or the six scalp channels already referred to the mean of both references.
enum class EegLayout : std::uint8_t { Raw7Channel, Rereferenced6Channel };

inline constexpr std::size_t kRawEegChannels = 7;
inline constexpr std::size_t kScalpEegChannels = 6;
// Channel of each raw sample that carries REF1 - REF2.
inline constexpr std::size_t kReferenceChannel = 6;
// Electrode statuses come in the order M1, T3, A1, M2, T4, A2, REF2.
inline constexpr std::size_t kElectrodeStatusCount = 7;
inline constexpr std::size_t kRef2Status = 6;

struct EegRecord {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    std::uint32_t sample_rate_hz = 0;
    std::vector<ChannelStatusRecord> channel_status;  // empty, or one per electrode
    std::uint32_t filter = 0;                         // EegFt bits
    std::vector<float> eeg_voltages;                  // microvolts, sample-major
    EegLayout layout = EegLayout::Raw7Channel;

    bool operator==(const EegRecord&) const = default;
};

// How far the REF2 electrode's contact limits the linked-ear correction.
enum class ReferenceDegradation : std::uint8_t { None = 0, Poor = 1, Lost = 2 };

ReferenceDegradation reference_degradation(std::span<const ChannelStatusRecord> channel_status);

// The six scalp channels of each whole raw sample, each less half of its reference,
// which is median-filtered when REF2 contact is poor and left out when it is lost.
// A record already re-referenced is returned as it is.
std::vector<float> linked_ear_average(const EegRecord& record);

// The record with every whole raw sample's scalp channels less half of REF1 - REF2, in
// the 6-channel layout; a re-referenced record is returned unchanged.
EegRecord rereferenced(const EegRecord& record);

struct ImuRecord {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    std::uint32_t sample_rate = 0;        // 0 none, 1 off, else Hz
    std::vector<std::uint8_t> acc_data;   // little-endian int16 x, y, z per sample
    std::vector<std::uint8_t> gyro_data;  // same layout
    float acc_scale = 0.0f;               // mg per LSB
    float gyro_scale = 0.0f;              // degrees per second per LSB

    bool operator==(const ImuRecord&) const = default;
};

struct ImuSample {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const ImuSample&) const = default;
};

inline constexpr std::size_t kImuSampleBytes = 6;

constexpr std::size_t whole_imu_samples(std::size_t byte_count) {
    return byte_count / kImuSampleBytes;
}

// One sample per whole 6-byte group, each axis times the scale; trailing bytes are ignored.
std::vector<ImuSample> scaled_samples(std::span<const std::uint8_t> data, float scale);

struct PpgRecord {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    std::uint32_t heart_rate = 0;  // BPM, 0 when unavailable
    std::uint32_t hr_confidence = 0;
    std::uint32_t hrv = 0;  // ms
    std::uint32_t hrv_confidence = 0;
    std::uint32_t spo2 = 0;  // percent, 0 when unavailable
    std::uint32_t spo2_confidence = 0;
    bool skin_contact = false;
    std::vector<std::uint32_t> raw_data;  // Green1, Green2, IR, Red interleaved
    std::uint32_t mode = 0;
    std::uint32_t report_rate = 0;

    bool operator==(const PpgRecord&) const = default;
};

bool has_valid_hr(const PpgRecord& record);
bool has_valid_hrv(const PpgRecord& record);
bool has_valid_spo2(const PpgRecord& record);

inline constexpr std::size_t kPpgRawChannels = 4;

// Green1, Green2, IR, Red.
std::array<std::vector<std::uint32_t>, kPpgRawChannels> raw_channels(const PpgRecord& record);

// The touch-key configuration the application builds; codes are passed on unchecked.
struct KeyConfig {
    std::uint32_t single_tap = 0;
    std::uint32_t double_tap = 0;
    std::uint32_t triple_tap = 0;
    std::uint32_t slide_mode = 0;

    bool operator==(const KeyConfig&) const = default;
};

}  // namespace tolvo_sdk::model
