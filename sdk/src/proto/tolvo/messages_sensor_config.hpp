/*
 * Defines SensorConfig, which holds one Boxed configuration each for EEG, IMU and PPG. Each of
 * these has a descriptor() for the wire layer. Rates are int32 members typed through the enums in
 * messages_sensor_data.hpp. EEG filter and PPG mode are uint32 bit masks whose bits combine.
 */
#pragma once
// Sensor stream configuration, the same message in both directions.

#include <cstdint>

#include "proto/tolvo/messages_sensor_data.hpp"
#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"

namespace tolvo_sdk::proto::tolvo {

struct EegConfig {
    bool eeg_subscription = false;
    // Unspecified (0) is the default. EEG rate values equal their frequency, e.g.
    // EegSampleRate500hz is 500.
    std::int32_t sample_rate = EegSampleRate::Unspecified;
    // Bits combine: 0x01 | 0x04 = 0x05 selects the 50 Hz notch together with band-pass.
    std::uint32_t filter = 0;  // 0x01 50 Hz notch, 0x02 60 Hz notch, 0x04 band-pass

    bool operator==(const EegConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegConfig;
        return wire::message("EegConfig", wire::field<1, &S::eeg_subscription>("eeg_subscription"),
                             wire::enum_field<2, &S::sample_rate>("sample_rate", EegSampleRate::table),
                             wire::field<3, &S::filter>("filter"));
    }
};

struct ImuConfig {
    bool acc_subscription = false;
    bool gyro_subscription = false;
    // ImuSampleRate has an explicit Off (1) separate from Unspecified (0).
    std::int32_t sample_rate = ImuSampleRate::Unspecified;

    bool operator==(const ImuConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = ImuConfig;
        return wire::message("ImuConfig", wire::field<1, &S::acc_subscription>("acc_subscription"),
                             wire::field<2, &S::gyro_subscription>("gyro_subscription"),
                             wire::enum_field<3, &S::sample_rate>("sample_rate", ImuSampleRate::table));
    }
};

struct PpgConfig {
    // Bits combine: 0x02 | 0x08 = 0x0A selects heart rate and SpO2.
    std::uint32_t ppg_mode = 0;  // 0x01 raw optical, 0x02 heart rate, 0x04 HRV, 0x08 SpO2
    // PpgReportRate values are codes, not Hz: 1 Hz is 2, 5 Hz is 3 and 25 Hz is 4.
    std::int32_t ppg_rate = PpgReportRate::None;

    bool operator==(const PpgConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = PpgConfig;
        return wire::message("PpgConfig", wire::field<1, &S::ppg_mode>("ppg_mode"),
                             wire::enum_field<2, &S::ppg_rate>("ppg_rate", PpgReportRate::table));
    }
};

struct SensorConfig {
    // Each sensor is Boxed, so one configuration can carry any subset of the three.
    Boxed<EegConfig> eeg_config;
    Boxed<ImuConfig> imu_config;
    Boxed<PpgConfig> ppg_config;

    bool operator==(const SensorConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = SensorConfig;
        return wire::message("SensorConfig", wire::field<1, &S::eeg_config>("eeg_config"),
                             wire::field<2, &S::imu_config>("imu_config"),
                             wire::field<3, &S::ppg_config>("ppg_config"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
