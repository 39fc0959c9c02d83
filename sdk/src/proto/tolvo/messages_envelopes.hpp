/*
 * Defines the two top-level messages a frame payload decodes into. TolvoReq mixes scalars, bool
 * query flags and Boxed sub-messages from the included headers. TolvoResp mixes an error code,
 * Boxed replies and reports, and one repeated history. In each struct, descriptor() ties every
 * member to a wire field number and a name through wire::message. Within this header that
 * descriptor is the only place a member gets its field number, so adding a member means adding a
 * wire::field entry as well.
 */
#pragma once
// The two envelopes every frame payload is: requests to the headset and its replies and
// unasked reports. Any combination of members may be present.

#include <cstdint>
#include <vector>

#include "proto/tolvo/messages_active_host.hpp"
#include "proto/tolvo/messages_device_info.hpp"
#include "proto/tolvo/messages_eeg_diag.hpp"
#include "proto/tolvo/messages_ota.hpp"
#include "proto/tolvo/messages_sensor_config.hpp"
#include "proto/tolvo/messages_sensor_data.hpp"
#include "proto/tolvo/messages_settings.hpp"
#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"

namespace tolvo_sdk::proto::tolvo {

// Declaration order (the log and JSON order) puts 97 to 99 before 50 and 51; the encoding
// still writes ascending numbers.
struct TolvoReq {
    std::uint32_t msg_id = 0;
    // Milliseconds in 64 bits, wider than the 32-bit timestamp_ms members of the sensor packets.
    std::uint64_t sync_timestamp_ms = 0;
    // Every member starts at zero, false or an empty box. A default-constructed request therefore
    // equals any other default one under the defaulted operator==.
    bool get_device_info = false;
    bool get_runtime_info = false;
    bool get_sensor_config = false;
    // The same SensorConfig type that TolvoResp carries; it is field 6 here but field 5 there.
    Boxed<SensorConfig> sensor_config;
    // Field 9: numbers 7 and 8 have no member in either envelope.
    Boxed<OtaReq> ota_req;
    bool get_software_version = false;
    bool get_product_id = false;
    bool get_color_id = false;
    bool get_headset_status = false;
    // The settings from here to find_headset are Boxed, which lets each one be absent
    // independently of the others.
    Boxed<EqSetting> eq_setting;
    Boxed<KeySetting> key_setting;
    Boxed<PromptLanguageSetting> prompt_language;
    bool get_connected_devices = false;
    bool factory_reset = false;
    Boxed<SpatialAudioSetting> spatial_audio;
    Boxed<WearDetectionSetting> wear_detection;
    Boxed<VolumeUpLongPressSetting> vol_up_long_press;
    Boxed<VolumeDownLongPressSetting> vol_down_long_press;
    // anc_setting is 23 and game_mode is 25; number 24 has no member in this message.
    Boxed<AncSetting> anc_setting;
    Boxed<GameModeSetting> game_mode;
    Boxed<HiResAudioSetting> hires_audio;
    Boxed<FindHeadsetSetting> find_headset;
    // Numbers 28 and 29 are unused; the identity and active-host members take 30 to 32.
    Boxed<AnnounceIdentity> announce_identity;
    Boxed<ActiveHostControl> active_host_control;
    Boxed<ActiveHostEventAck> active_host_event_ack;
    bool get_battery_event = false;
    bool get_device_event_history = false;
    bool debug_enabled = false;
    bool get_eeg_diag_config = false;
    // eeg_diag_config is in both envelopes: field 51 here, field 50 in TolvoResp, where the
    // request's field 50 is instead the bool get_eeg_diag_config.
    Boxed<EegDiagConfig> eeg_diag_config;

    // Defaulted ==: compares every member in declaration order. This needs Boxed and each
    // sub-message type to be equality-comparable, and each struct in these headers defaults its
    // own.
    bool operator==(const TolvoReq&) const = default;
    // As a member template, the body is instantiated only when descriptor is used; constexpr lets
    // the layout be built at compile time.
    template <int = 0>
    static constexpr auto descriptor() {
        using S = TolvoReq;
        // Each wire::field takes the field number and member pointer as template arguments and the
        // name as its argument. Changing a number changes what is written for that member.
        return wire::message(
            "TolvoReq", wire::field<1, &S::msg_id>("msg_id"),
            wire::field<2, &S::sync_timestamp_ms>("sync_timestamp_ms"),
            wire::field<3, &S::get_device_info>("get_device_info"),
            wire::field<4, &S::get_runtime_info>("get_runtime_info"),
            wire::field<5, &S::get_sensor_config>("get_sensor_config"),
            wire::field<6, &S::sensor_config>("sensor_config"), wire::field<9, &S::ota_req>("ota_req"),
            wire::field<10, &S::get_software_version>("get_software_version"),
            wire::field<11, &S::get_product_id>("get_product_id"),
            wire::field<12, &S::get_color_id>("get_color_id"),
            wire::field<13, &S::get_headset_status>("get_headset_status"),
            wire::field<14, &S::eq_setting>("eq_setting"), wire::field<15, &S::key_setting>("key_setting"),
            wire::field<16, &S::prompt_language>("prompt_language"),
            wire::field<17, &S::get_connected_devices>("get_connected_devices"),
            wire::field<18, &S::factory_reset>("factory_reset"),
            wire::field<19, &S::spatial_audio>("spatial_audio"),
            wire::field<20, &S::wear_detection>("wear_detection"),
            wire::field<21, &S::vol_up_long_press>("vol_up_long_press"),
            wire::field<22, &S::vol_down_long_press>("vol_down_long_press"),
            wire::field<23, &S::anc_setting>("anc_setting"), wire::field<25, &S::game_mode>("game_mode"),
            wire::field<26, &S::hires_audio>("hires_audio"),
            wire::field<27, &S::find_headset>("find_headset"),
            wire::field<30, &S::announce_identity>("announce_identity"),
            wire::field<31, &S::active_host_control>("active_host_control"),
            wire::field<32, &S::active_host_event_ack>("active_host_event_ack"),
            wire::field<97, &S::get_battery_event>("get_battery_event"),
            wire::field<98, &S::get_device_event_history>("get_device_event_history"),
            wire::field<99, &S::debug_enabled>("debug_enabled"),
            wire::field<50, &S::get_eeg_diag_config>("get_eeg_diag_config"),
            wire::field<51, &S::eeg_diag_config>("eeg_diag_config"));
    }
};

// Declaration order puts 98 before 50, as in the request.
struct TolvoResp {
    std::uint32_t msg_id = 0;
    // Field 2 goes through enum_field with ErrCode's table. The member stays a plain int32, so a
    // value missing from the table still fits in it.
    std::int32_t err_code = ErrCode::None;
    Boxed<DeviceInfo> device_info;
    Boxed<RuntimeInfo> runtime_info;
    Boxed<SensorConfig> sensor_config;
    // Streamed sensor packets; SensorData holds one Boxed packet per stream.
    Boxed<SensorData> sensor_data;
    Boxed<OtaResp> ota_resp;
    Boxed<SoftwareVersionResp> software_version;
    Boxed<ProductIdResp> product_id;
    Boxed<ColorIdResp> color_id;
    Boxed<HeadsetStatusResp> headset_status;
    Boxed<EqSettingResp> eq_setting;
    Boxed<KeySettingResp> key_setting;
    Boxed<PromptLanguageResp> prompt_language;
    Boxed<ConnectedDeviceResp> connected_device;
    Boxed<SpatialAudioResp> spatial_audio;
    Boxed<WearDetectionResp> wear_detection;
    // Both volume replies share VolumeKeyResp, a bare uint32 action, whereas the request sends two
    // separate enum-typed setting types.
    Boxed<VolumeKeyResp> vol_up_long_press;
    Boxed<VolumeKeyResp> vol_down_long_press;
    // Events use 30 to 33, numbers that TolvoReq gives to its identity and active-host members.
    // Field numbers belong to one message, so the overlap is harmless.
    Boxed<AudioEvent> audio_event;
    Boxed<BatteryEvent> battery_event;
    Boxed<DeviceEvent> device_event;
    Boxed<ActiveHostEvent> active_host_event;
    // Field 40 here against 31 for active_host_control in the request.
    Boxed<ActiveHostControlResp> active_host_control;
    // The one repeated member. A vector has no presence flag, so an empty history and a missing
    // one look the same in the struct.
    std::vector<DeviceEvent> device_event_history;
    Boxed<EegDiagConfig> eeg_diag_config;

    bool operator==(const TolvoResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = TolvoResp;
        return wire::message(
            "TolvoResp", wire::field<1, &S::msg_id>("msg_id"),
            wire::enum_field<2, &S::err_code>("err_code", ErrCode::table),
            wire::field<3, &S::device_info>("device_info"), wire::field<4, &S::runtime_info>("runtime_info"),
            wire::field<5, &S::sensor_config>("sensor_config"),
            wire::field<6, &S::sensor_data>("sensor_data"), wire::field<9, &S::ota_resp>("ota_resp"),
            wire::field<10, &S::software_version>("software_version"),
            wire::field<11, &S::product_id>("product_id"), wire::field<12, &S::color_id>("color_id"),
            wire::field<13, &S::headset_status>("headset_status"),
            wire::field<14, &S::eq_setting>("eq_setting"), wire::field<15, &S::key_setting>("key_setting"),
            wire::field<16, &S::prompt_language>("prompt_language"),
            wire::field<17, &S::connected_device>("connected_device"),
            wire::field<19, &S::spatial_audio>("spatial_audio"),
            wire::field<20, &S::wear_detection>("wear_detection"),
            wire::field<21, &S::vol_up_long_press>("vol_up_long_press"),
            wire::field<22, &S::vol_down_long_press>("vol_down_long_press"),
            wire::field<30, &S::audio_event>("audio_event"),
            wire::field<31, &S::battery_event>("battery_event"),
            wire::field<32, &S::device_event>("device_event"),
            wire::field<33, &S::active_host_event>("active_host_event"),
            wire::field<40, &S::active_host_control>("active_host_control"),
            wire::field<98, &S::device_event_history>("device_event_history"),
            wire::field<50, &S::eeg_diag_config>("eeg_diag_config"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
