/*
 * Defines the rate and contact enums and the packets a SensorData report carries. EegData has
 * per-electrode status and voltage samples, ImuData has raw accelerometer and gyro bytes with
 * scale factors, and PpgData wraps a PpgReport of raw optical samples plus heart-rate, HRV and
 * SpO2 results. The EEG diagnostic packet comes from messages_eeg_diag.hpp. Each struct's
 * descriptor() ties its members to wire field numbers, and enum-typed members stay int32 with
 * their table given through enum_field. SensorData holds one Boxed packet per stream, so a report
 * may carry any subset of them.
 */
#pragma once
// Sensor stream packets (EEG, IMU, PPG, EEG diagnostics) and the rate and contact enums they
// share with the sensor configuration.

#include <cstdint>
#include <vector>

#include "proto/tolvo/messages_eeg_diag.hpp"
#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

// Each rate value equals its frequency (250, 256, 500, 512), which lets EegData::sample_rate_hz be
// read as a number of Hz once it is not Unspecified.
#define TOLVO_EEG_SAMPLE_RATE(X)                        \
    X(Unspecified, 0, "")                               \
    X(EegSampleRate250hz, 250, "EEG_SAMPLE_RATE_250HZ") \
    X(EegSampleRate256hz, 256, "EEG_SAMPLE_RATE_256HZ") \
    X(EegSampleRate500hz, 500, "EEG_SAMPLE_RATE_500HZ") \
    X(EegSampleRate512hz, 512, "EEG_SAMPLE_RATE_512HZ")
// IMU rate values also equal their Hz, from 25 to 800. Off takes 1, a value no real rate uses.
#define TOLVO_IMU_SAMPLE_RATE(X)                        \
    X(Unspecified, 0, "")                               \
    X(Off, 1, "IMU_SAMPLE_RATE_OFF")                    \
    X(ImuSampleRate25hz, 25, "IMU_SAMPLE_RATE_25HZ")    \
    X(ImuSampleRate50hz, 50, "IMU_SAMPLE_RATE_50HZ")    \
    X(ImuSampleRate100hz, 100, "IMU_SAMPLE_RATE_100HZ") \
    X(ImuSampleRate200hz, 200, "IMU_SAMPLE_RATE_200HZ") \
    X(ImuSampleRate400hz, 400, "IMU_SAMPLE_RATE_400HZ") \
    X(ImuSampleRate800hz, 800, "IMU_SAMPLE_RATE_800HZ")
// PPG rates are ordinal codes rather than Hz: 1 Hz is 2, 5 Hz is 3 and 25 Hz is 4.
#define TOLVO_PPG_REPORT_RATE(X)                  \
    X(None, 0, "")                                \
    X(Off, 1, "PPG_REPORT_RATE_OFF")              \
    X(PpgReportRate1hz, 2, "PPG_REPORT_RATE_1HZ") \
    X(PpgReportRate5hz, 3, "PPG_REPORT_RATE_5HZ") \
    X(PpgReportRate25hz, 4, "PPG_REPORT_RATE_25HZ")
// Values 0 to 3; EegContactUnknown (0) is the starting aclq_state.
#define TOLVO_EEG_CONTACT_STATE(X) \
    X(EegContactUnknown, 0, "")    \
    X(EegContactGood, 1, "")       \
    X(EegContactPoor, 2, "")       \
    X(EegContactOff, 3, "")
// ContactUnknown (0) is the starting PpgReport::contact.
#define TOLVO_PPG_CONTACT(X) \
    X(ContactUnknown, 0, "") \
    X(ContactOn, 1, "")      \
    X(ContactOff, 2, "")

// Each call turns one list into named int32 constants plus the table that enum_field receives.
TOLVO_PROTO_DEFINE_ENUM(EegSampleRate, TOLVO_EEG_SAMPLE_RATE)
TOLVO_PROTO_DEFINE_ENUM(ImuSampleRate, TOLVO_IMU_SAMPLE_RATE)
TOLVO_PROTO_DEFINE_ENUM(PpgReportRate, TOLVO_PPG_REPORT_RATE)
TOLVO_PROTO_DEFINE_ENUM(EegContactState, TOLVO_EEG_CONTACT_STATE)
TOLVO_PROTO_DEFINE_ENUM(PpgContact, TOLVO_PPG_CONTACT)

#undef TOLVO_EEG_SAMPLE_RATE
#undef TOLVO_IMU_SAMPLE_RATE
#undef TOLVO_PPG_REPORT_RATE
#undef TOLVO_EEG_CONTACT_STATE
#undef TOLVO_PPG_CONTACT

struct EegElectrodeStatus {
    // lead_off and aclq_state are independent members; nothing here keeps them consistent.
    bool lead_off = false;
    std::int32_t aclq_state = EegContactState::EegContactUnknown;
    // A float compared exactly by the defaulted ==, so two packets holding NaN here never compare
    // equal.
    float impedance = 0.0f;

    bool operator==(const EegElectrodeStatus&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegElectrodeStatus;
        return wire::message("EegElectrodeStatus", wire::field<1, &S::lead_off>("lead_off"),
                             wire::enum_field<2, &S::aclq_state>("aclq_state", EegContactState::table),
                             wire::field<3, &S::impedance>("impedance"));
    }
};

// Ten electrodes, each Boxed, so a packet can report only some of them.
struct EegElectrodeStatusSet {
    Boxed<EegElectrodeStatus> m2;
    Boxed<EegElectrodeStatus> t4;
    Boxed<EegElectrodeStatus> a2;
    Boxed<EegElectrodeStatus> ref1;
    Boxed<EegElectrodeStatus> bias;
    Boxed<EegElectrodeStatus> m1;
    Boxed<EegElectrodeStatus> t3;
    Boxed<EegElectrodeStatus> a1;
    Boxed<EegElectrodeStatus> ref1_link;
    Boxed<EegElectrodeStatus> ref2;

    bool operator==(const EegElectrodeStatusSet&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegElectrodeStatusSet;
        return wire::message(
            "EegElectrodeStatusSet", wire::field<1, &S::m2>("m2"), wire::field<2, &S::t4>("t4"),
            wire::field<3, &S::a2>("a2"), wire::field<4, &S::ref1>("ref1"), wire::field<5, &S::bias>("bias"),
            wire::field<6, &S::m1>("m1"), wire::field<7, &S::t3>("t3"), wire::field<8, &S::a1>("a1"),
            wire::field<9, &S::ref1_link>("ref1_link"), wire::field<10, &S::ref2>("ref2"));
    }
};

struct EegData {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    // Reuses EegSampleRate, whose values are Hz.
    std::int32_t sample_rate_hz = EegSampleRate::Unspecified;
    Boxed<EegElectrodeStatusSet> electrode_status;
    std::uint32_t filter = 0;
    // Two separate vectors; nothing here requires them to have the same length.
    std::vector<float> eeg_voltages;
    std::vector<std::uint32_t> sample_timestamps_us;

    bool operator==(const EegData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegData;
        // Field 7 is unused: eeg_voltages is 6 and sample_timestamps_us is 8.
        return wire::message("EegData", wire::field<1, &S::seq_num>("seq_num"),
                             wire::field<2, &S::timestamp_ms>("timestamp_ms"),
                             wire::enum_field<3, &S::sample_rate_hz>("sample_rate_hz", EegSampleRate::table),
                             wire::field<4, &S::electrode_status>("electrode_status"),
                             wire::field<5, &S::filter>("filter"),
                             wire::field<6, &S::eeg_voltages>("eeg_voltages"),
                             wire::field<8, &S::sample_timestamps_us>("sample_timestamps_us"));
    }
};

struct ImuData {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    std::int32_t sample_rate = ImuSampleRate::Unspecified;
    // Accelerometer and gyro samples stay raw bytes. acc_scale and gyro_scale are floats stored
    // beside them, and these structs do not decode the bytes.
    std::vector<std::uint8_t> acc_data;
    std::vector<std::uint8_t> gyro_data;
    float acc_scale = 0.0f;
    float gyro_scale = 0.0f;

    bool operator==(const ImuData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = ImuData;
        return wire::message(
            "ImuData", wire::field<1, &S::seq_num>("seq_num"),
            wire::field<2, &S::timestamp_ms>("timestamp_ms"),
            wire::enum_field<3, &S::sample_rate>("sample_rate", ImuSampleRate::table),
            wire::field<4, &S::acc_data>("acc_data"), wire::field<5, &S::gyro_data>("gyro_data"),
            wire::field<6, &S::acc_scale>("acc_scale"), wire::field<7, &S::gyro_scale>("gyro_scale"));
    }
};

struct RawData {
    std::int32_t green1 = 0;
    std::int32_t green2 = 0;
    std::int32_t ir = 0;
    std::int32_t red = 0;

    bool operator==(const RawData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = RawData;
        // These plain signed members use wire::int32_field, while int32 members backed by an enum
        // go through enum_field.
        return wire::message("RawData", wire::int32_field<1, &S::green1>("green1"),
                             wire::int32_field<2, &S::green2>("green2"), wire::int32_field<3, &S::ir>("ir"),
                             wire::int32_field<4, &S::red>("red"));
    }
};

struct HrResult {
    std::uint32_t hr = 0;
    std::uint32_t confidence = 0;

    bool operator==(const HrResult&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = HrResult;
        return wire::message("HrResult", wire::field<1, &S::hr>("hr"),
                             wire::field<2, &S::confidence>("confidence"));
    }
};

struct HrvResult {
    // One uint32 per interval in a repeated field; confidence applies to the whole list.
    std::vector<std::uint32_t> rr_intervals;
    std::uint32_t confidence = 0;

    bool operator==(const HrvResult&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = HrvResult;
        return wire::message("HrvResult", wire::field<1, &S::rr_intervals>("rr_intervals"),
                             wire::field<2, &S::confidence>("confidence"));
    }
};

struct Spo2Result {
    std::uint32_t spo2 = 0;
    std::uint32_t confidence = 0;

    bool operator==(const Spo2Result&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = Spo2Result;
        return wire::message("Spo2Result", wire::field<1, &S::spo2>("spo2"),
                             wire::field<2, &S::confidence>("confidence"));
    }
};

struct PpgReport {
    std::int32_t contact = PpgContact::ContactUnknown;
    // A repeated sub-message: each RawData holds one set of green1, green2, ir and red readings.
    std::vector<RawData> raw;
    // The three results are Boxed, so a report can carry any of them or none.
    Boxed<HrResult> hr;
    Boxed<HrvResult> hrv;
    Boxed<Spo2Result> spo2;

    bool operator==(const PpgReport&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = PpgReport;
        return wire::message("PpgReport", wire::enum_field<1, &S::contact>("contact", PpgContact::table),
                             wire::field<2, &S::raw>("raw"), wire::field<3, &S::hr>("hr"),
                             wire::field<4, &S::hrv>("hrv"), wire::field<5, &S::spo2>("spo2"));
    }
};

struct PpgData {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    std::int32_t report_rate = PpgReportRate::None;
    // A plain uint32, while report_rate beside it is enum-typed.
    std::uint32_t mode = 0;
    Boxed<PpgReport> report;

    bool operator==(const PpgData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = PpgData;
        return wire::message("PpgData", wire::field<1, &S::seq_num>("seq_num"),
                             wire::field<2, &S::timestamp_ms>("timestamp_ms"),
                             wire::enum_field<3, &S::report_rate>("report_rate", PpgReportRate::table),
                             wire::field<4, &S::mode>("mode"), wire::field<5, &S::report>("report"));
    }
};

struct SensorData {
    Boxed<EegData> eeg_data;
    Boxed<ImuData> imu_data;
    Boxed<PpgData> ppg_data;
    // Defined in messages_eeg_diag.hpp; it sits at field 4, after the three main streams.
    Boxed<EegDiagData> eeg_diag;

    bool operator==(const SensorData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = SensorData;
        return wire::message(
            "SensorData", wire::field<1, &S::eeg_data>("eeg_data"), wire::field<2, &S::imu_data>("imu_data"),
            wire::field<3, &S::ppg_data>("ppg_data"), wire::field<4, &S::eeg_diag>("eeg_diag"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
