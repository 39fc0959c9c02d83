// The sensor records handed to the callbacks, built from the device's packets.

#include <array>

#include "model/message_handler.hpp"

namespace tolvo_sdk::model {

namespace tolvo = proto::tolvo;

namespace {

using ElectrodeMember = proto::Boxed<tolvo::EegElectrodeStatus> tolvo::EegElectrodeStatusSet::*;

// The electrodes the application sees, in its channel order.
constexpr std::array<ElectrodeMember, kElectrodeStatusCount> kReportedElectrodes{
    &tolvo::EegElectrodeStatusSet::m1,   &tolvo::EegElectrodeStatusSet::t3, &tolvo::EegElectrodeStatusSet::a1,
    &tolvo::EegElectrodeStatusSet::m2,   &tolvo::EegElectrodeStatusSet::t4, &tolvo::EegElectrodeStatusSet::a2,
    &tolvo::EegElectrodeStatusSet::ref2,
};

model::ChannelStatusRecord channel_status_from(const proto::Boxed<tolvo::EegElectrodeStatus>& status) {
    // A status the device left out is reported as a lost contact.
    if (!status) return {.leadoff = true, .quality = ContactQuality::Unknown, .impedance = 0.0f};
    const bool known_quality = status->aclq_state >= 0 && status->aclq_state <= 3;
    return {
        .leadoff = status->lead_off,
        .quality = known_quality ? static_cast<ContactQuality>(status->aclq_state) : ContactQuality::Unknown,
        .impedance = status->impedance,
    };
}

constexpr std::uint32_t kHeartRateScale = 10;

}  // namespace

std::size_t eeg_channel_count(std::size_t value_count) {
    if (value_count % 7 == 0) return 7;
    if (value_count % 6 == 0) return 6;
    return 1;
}

model::EegRecord eeg_record_from(const tolvo::EegData& data) {
    EegRecord record{
        .seq_num = data.seq_num,
        .timestamp_ms = data.timestamp_ms,
        .sample_rate_hz = static_cast<std::uint32_t>(data.sample_rate_hz),
        .channel_status = {},
        .filter = data.filter,
        .eeg_voltages = data.eeg_voltages,
        .layout = EegLayout::Raw7Channel,
    };
    if (data.electrode_status) {
        record.channel_status.reserve(kReportedElectrodes.size());
        for (const auto member : kReportedElectrodes)
            record.channel_status.push_back(channel_status_from((*data.electrode_status).*member));
    }
    return record;
}

model::ImuRecord imu_record_from(const tolvo::ImuData& data) {
    return {
        .seq_num = data.seq_num,
        .timestamp_ms = data.timestamp_ms,
        .sample_rate = static_cast<std::uint32_t>(data.sample_rate),
        .acc_data = data.acc_data,
        .gyro_data = data.gyro_data,
        .acc_scale = data.acc_scale,
        .gyro_scale = data.gyro_scale,
    };
}

model::PpgRecord ppg_record_from(const tolvo::PpgData& data, const tolvo::PpgReport& report) {
    PpgRecord record;
    record.seq_num = data.seq_num;
    record.timestamp_ms = data.timestamp_ms;
    record.mode = data.mode;
    record.report_rate = static_cast<std::uint32_t>(data.report_rate);
    if (report.hr) {
        record.heart_rate = report.hr->hr / kHeartRateScale;
        record.hr_confidence = report.hr->confidence;
    }
    if (report.hrv) {
        if (!report.hrv->rr_intervals.empty()) record.hrv = report.hrv->rr_intervals.front();
        record.hrv_confidence = report.hrv->confidence;
    }
    if (report.spo2) {
        record.spo2 = report.spo2->spo2;
        record.spo2_confidence = report.spo2->confidence;
    }
    record.skin_contact = report.contact == tolvo::PpgContact::ContactOn;
    record.raw_data.reserve(report.raw.size() * kPpgRawChannels);
    for (const auto& raw : report.raw)
        for (const std::int32_t value : {raw.green1, raw.green2, raw.ir, raw.red})
            record.raw_data.push_back(static_cast<std::uint32_t>(value));
    return record;
}

}  // namespace tolvo_sdk::model
