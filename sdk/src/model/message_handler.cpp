#include "model/message_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <string_view>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "model/device_names.hpp"
#include "proto/tolvo/codec.hpp"
#include "proto/tolvo/enum_names.hpp"

namespace tolvo_sdk::model {

namespace tolvo = proto::tolvo;

namespace {

constinit core::Logger log{"tolvo_sdk::proto::msg_handler"};

// The summary names an error code in upper snake case, InvalidCommand as INVALID_COMMAND,
// and a code the schema does not know as ERROR.
std::string err_code_name(std::int32_t code) {
    const auto* named = tolvo::ErrCode::table.find(code);
    if (named == nullptr) return "ERROR";
    std::string upper;
    for (const char c : named->name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isupper(byte) && !upper.empty()) upper += '_';
        upper += static_cast<char>(std::toupper(byte));
    }
    return upper;
}

// Device event codes and the event types they come from.
constexpr std::uint8_t kPairingCompletedEvent = 2;
constexpr std::uint8_t kBatteryReportCode = 5;
constexpr std::uint8_t kPairingCompletedHostCode = 1;

bool is_power_event(std::uint8_t type) {
    return type == 1 || type == 3 || type == 4 || type == 5;
}

// Summary lines for an upload would flood the log: one per 10 KiB is enough.
constexpr std::uint32_t kOtaSummaryStride = 10240;

bool is_mid_upload(const tolvo::OtaResp& ota) {
    return ota.state == tolvo::OtaState::Downloading && ota.offset % kOtaSummaryStride != 0;
}

std::uint8_t low_byte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
}

std::vector<std::string_view> listed_fields(const tolvo::TolvoResp& reply) {
    std::vector<std::string_view> fields;
    if (reply.device_info) fields.push_back("device_info");
    if (reply.sensor_config) fields.push_back("sensor_config");
    if (reply.sensor_data) {
        if (reply.sensor_data->eeg_data) fields.push_back("eeg");
        if (reply.sensor_data->imu_data) fields.push_back("imu");
        if (reply.sensor_data->ppg_data) fields.push_back("ppg");
    }
    if (reply.software_version) fields.push_back("sw_version");
    if (reply.product_id) fields.push_back("product_id");
    if (reply.runtime_info) fields.push_back("runtime_info");
    if (reply.headset_status) fields.push_back("headset_status");
    if (reply.device_event) fields.push_back("device_event");
    if (reply.ota_resp) fields.push_back("ota_resp");
    return fields;
}

std::string summary_suffix(const tolvo::TolvoResp& reply) {
    if (reply.software_version) {
        std::vector<unsigned> version(reply.software_version->version.begin(),
                                      reply.software_version->version.end());
        return fmt::format(", sw_version=[{}]", fmt::join(version, ", "));
    }
    if (reply.device_info) return fmt::format(", serial_number={}", reply.device_info->serial_number);
    if (reply.ota_resp)
        return fmt::format(", ota_state={}, offset={}, result={}",
                           tolvo::format_ota_state(static_cast<std::uint32_t>(reply.ota_resp->state)),
                           reply.ota_resp->offset,
                           tolvo::format_ota_result(static_cast<std::uint32_t>(reply.ota_resp->result)));
    return {};
}

void log_summary(std::string_view short_name, const tolvo::TolvoResp& reply) {
    // Runs for every packet: listing the fields is not free.
    if (!log.enabled(core::Level::Info)) return;
    const auto fields = listed_fields(reply);
    if (fields.empty()) return;
    for (const auto stream : {"eeg", "imu", "ppg"})
        if (std::find(fields.begin(), fields.end(), stream) != fields.end()) return;
    if (reply.ota_resp && is_mid_upload(*reply.ota_resp)) return;
    log.info("[{}] mcu_to_app: msgId={}, errCode={}({}), fields=[{}]{}", short_name, reply.msg_id,
             reply.err_code, err_code_name(reply.err_code), fmt::join(fields, ", "), summary_suffix(reply));
}

template <typename Message>
void log_member(std::string_view what, const std::string& id, const Message& member) {
    if (log.enabled(core::Level::Debug)) log.debug("{} for {}: {}", what, id, tolvo::debug_string(member));
}

void handle_events(const std::string& id, const tolvo::TolvoResp& reply, DeviceMessageSink& sink) {
    if (reply.device_info) log_member("Device info", id, *reply.device_info);
    if (reply.device_event) {
        log_member("Device event", id, *reply.device_event);
        const auto type = low_byte(reply.device_event->type);
        if (is_power_event(type))
            sink.device_event(id, type, reply.device_event->timestamp, 0);
        else if (type == kPairingCompletedEvent)
            sink.host_event(id, kPairingCompletedHostCode, 0);
    }
    if (reply.battery_event) {
        log_member("Battery event", id, *reply.battery_event);
        sink.device_event(id, kBatteryReportCode, 0, reply.battery_event->battery);
    }
    if (reply.headset_status) {
        log_member("Headset status", id, *reply.headset_status);
        sink.device_event(id, kBatteryReportCode, 0, reply.headset_status->battery);
    }
    if (reply.audio_event) {
        const auto& event = *reply.audio_event;
        log_member("Audio event", id, event);
        switch (low_byte(event.type)) {
            case 1:  // EQ mode changed
                sink.audio_event(id, 1, event.eq_mode);
                break;
            case 2:  // codec changed
                sink.audio_event(id, 3, 0);
                break;
            case 3:  // spatial audio changed
                sink.audio_event(id, 2, event.spatial_audio_enabled ? 1 : 0);
                break;
            default:
                break;
        }
    }
    if (reply.active_host_event) {
        const auto& event = *reply.active_host_event;
        log_member("Active host event", id, event);
        switch (low_byte(event.event_type)) {
            case 1:  // deactivated
                sink.host_event(id, 3, event.event_id);
                break;
            case 2:  // activated
                sink.host_event(id, 2, event.event_id);
                break;
            default:
                break;
        }
    }
}

void handle_sensor_data(const std::string& id, DeviceState& state, const tolvo::SensorData& data,
                        std::string_view short_name, DeviceMessageSink& sink) {
    if (data.eeg_data) {
        state.eeg_loss()->record_sequence(data.eeg_data->seq_num);
        auto record = eeg_record_from(*data.eeg_data);
        sink.eeg_to_algorithms(id, record, eeg_channel_count(record.eeg_voltages.size()));
        sink.eeg(id, std::move(record));
    }
    if (data.imu_data && !(data.imu_data->acc_data.empty() && data.imu_data->gyro_data.empty())) {
        const auto& imu = *data.imu_data;
        state.imu_loss()->record_sequence(imu.seq_num);
        log.debug("IMU data for {}: seq={}, sample_rate={}, acc={}B, gyro={}B", short_name, imu.seq_num,
                  imu.sample_rate, imu.acc_data.size(), imu.gyro_data.size());
        sink.imu(id, imu_record_from(imu));
    }
    if (data.ppg_data && data.ppg_data->report) {
        const auto& ppg = *data.ppg_data;
        state.ppg_loss()->record_sequence(ppg.seq_num);
        if (ppg.report->hrv)
            sink.rr_intervals(id, ppg.report->hrv->rr_intervals, ppg.report->hrv->confidence);
        sink.ppg(id, ppg_record_from(ppg, *ppg.report));
    }
}

void handle_reply(const std::string& id, DeviceState& state, const tolvo::TolvoResp& reply,
                  DeviceMessageSink& sink) {
    // Only the log records use it.
    const bool logging = log.enabled(core::Level::Info);
    const auto short_name = logging ? short_name_of(id, state.name()) : std::string();
    if (reply.sensor_data && reply.sensor_data->eeg_data) {
        const auto& eeg = *reply.sensor_data->eeg_data;
        log.debug("[{}] mcu_to_app: msgId={}, eeg_seq={}, ts={}ms, voltages={}", short_name, reply.msg_id,
                  eeg.seq_num, eeg.timestamp_ms, eeg.eeg_voltages.size());
    }
    log_summary(short_name, reply);
    handle_events(id, reply, sink);
    if (reply.ota_resp) {
        log_member("OTA response", id, *reply.ota_resp);
        state.store_ota_response(*reply.ota_resp);
    }
    if (reply.sensor_data) handle_sensor_data(id, state, *reply.sensor_data, short_name, sink);
}

class NoSink final : public DeviceMessageSink {
public:
    void eeg_to_algorithms(const std::string&, const EegRecord&, std::size_t) override {}
    void rr_intervals(const std::string&, std::span<const std::uint32_t>, std::uint32_t) override {}
    void eeg(const std::string&, EegRecord) override {}
    void imu(const std::string&, ImuRecord) override {}
    void ppg(const std::string&, PpgRecord) override {}
    void device_event(const std::string&, std::uint8_t, std::uint32_t, std::uint32_t) override {}
    void audio_event(const std::string&, std::uint8_t, std::uint32_t) override {}
    void host_event(const std::string&, std::uint8_t, std::uint32_t) override {}
};

constinit NoSink no_sink;
std::atomic<DeviceMessageSink*> laid_sink{&no_sink};

}  // namespace

void set_message_sink(DeviceMessageSink& sink) {
    laid_sink.store(&sink, std::memory_order_release);
}

DeviceMessageSink& message_sink() {
    return *laid_sink.load(std::memory_order_acquire);
}

void handle_device_message(const std::string& device_id, DeviceState& state,
                           const proto::TolvoMessage& message, DeviceMessageSink& sink) {
    if (const auto* reply = std::get_if<tolvo::TolvoResp>(&message))
        handle_reply(device_id, state, *reply, sink);
}

}  // namespace tolvo_sdk::model
