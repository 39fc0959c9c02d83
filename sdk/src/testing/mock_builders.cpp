#include "testing/mock_builders.hpp"

#include <fmt/format.h>

#include <utility>

#include "proto/frame.hpp"
#include "proto/tolvo/codec.hpp"
#include "testing/mock_sensor_data.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;

template <auto Member, typename Packet>
MockFrame frame_sensor_packet(Packet packet) {
    TolvoResp reply;
    (reply.sensor_data.get_or_create().*Member) = std::move(packet);
    return frame_mock_reply(reply);
}

}  // namespace

MockFrame frame_mock_reply(const TolvoResp& reply) {
    const auto length = encoded_len(reply);
    if (length > proto::kMaxPayloadLength)
        return core::Err{fmt::format("Mock packet of {} bytes exceeds the frame limit of {} bytes", length,
                                     proto::kMaxPayloadLength)};
    auto frame = proto::build_response_frame(reply);
    if (!frame) return core::Err{std::string("Mock packet could not be framed")};
    return std::move(*frame);
}

MockFrame create_mock_eeg_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz) {
    return frame_sensor_packet<&SensorData::eeg_data>(mock_eeg_data(seq_num, sample_rate_hz, Waveform::Sine));
}

MockFrame create_mock_eeg_data_with_waveform(std::uint32_t seq_num, std::uint32_t sample_rate_hz,
                                             const std::string& waveform_type) {
    auto waveform = parse_waveform(waveform_type);
    if (!waveform) return core::Err{std::move(waveform).error()};
    return frame_sensor_packet<&SensorData::eeg_data>(mock_eeg_data(seq_num, sample_rate_hz, *waveform));
}

MockFrame create_mock_imu_data(std::uint32_t seq_num, std::uint32_t sample_rate_hz) {
    auto imu = mock_imu_data(seq_num, sample_rate_hz);
    if (!imu) return core::Err{std::move(imu).error()};
    return frame_sensor_packet<&SensorData::imu_data>(std::move(imu).value());
}

MockFrame create_mock_ppg_data(std::uint32_t seq_num, std::uint32_t mode) {
    return frame_sensor_packet<&SensorData::ppg_data>(mock_ppg_data(seq_num, mode));
}

MockFrame create_mock_ppg_data_with_vitals(std::uint32_t seq_num, std::uint32_t heart_rate,
                                           std::uint32_t spo2, std::uint32_t hrv, bool skin_contact) {
    return frame_sensor_packet<&SensorData::ppg_data>(
        mock_ppg_data_with_vitals(seq_num, heart_rate, spo2, hrv, skin_contact));
}

MockFrame create_mock_device_event(std::uint32_t timestamp, std::int32_t event_type) {
    TolvoResp reply;
    reply.device_event = DeviceEvent{.timestamp = timestamp, .type = event_type};
    return frame_mock_reply(reply);
}

MockFrame build_mock_generic_response(std::uint32_t msg_id) {
    TolvoResp reply;
    reply.msg_id = msg_id;
    return frame_mock_reply(reply);
}

MockFrame build_mock_device_info_response(std::uint32_t msg_id, const std::string& serial_number) {
    TolvoResp reply;
    reply.msg_id = msg_id;
    reply.device_info = DeviceInfo{.serial_number = serial_number,
                                   .eeg_electrode_topology = EegElectrodeTopology::Unspecified};
    return frame_mock_reply(reply);
}

}  // namespace tolvo_sdk::testing
