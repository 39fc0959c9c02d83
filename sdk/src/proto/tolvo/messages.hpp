#pragma once
// The headset protocol's message schema, in namespace tolvo_sdk::proto::tolvo.
//
// - Every message is a struct named as in the protocol, members named as its fields, each
//   scalar at its default and each nested member absent when default-constructed; `==`
//   compares all members.
// - Nested optional messages are `Boxed<T>` (deep-copying owning pointer), repeated fields
//   std::vector, strings std::string, bytes std::vector<std::uint8_t>.
// - Enum-typed members are std::int32_t and keep any number. Each enum is a namespace of
//   named constants plus its name table, e.g. `resp.err_code = ErrCode::Busy;` and
//   `enum_debug_name(ErrCode::table, resp.err_code)`.
// - Each struct's static `descriptor()` lists its fields in declaration order; it drives the
//   encoding, decoding, log form and JSON form (codec.hpp). It is a template so that only the
//   code that walks the fields instantiates them, not every file that names a message.

#include "proto/tolvo/messages_active_host.hpp"
#include "proto/tolvo/messages_device_info.hpp"
#include "proto/tolvo/messages_eeg_diag.hpp"
#include "proto/tolvo/messages_envelopes.hpp"
#include "proto/tolvo/messages_ota.hpp"
#include "proto/tolvo/messages_sensor_config.hpp"
#include "proto/tolvo/messages_sensor_data.hpp"
#include "proto/tolvo/messages_settings.hpp"

// Every message of the schema, for code that must name each one (explicit instantiations).
// clang-format off
#define TOLVO_PROTO_MESSAGES(X)   \
    X(TolvoReq)                   \
    X(TolvoResp)                  \
    X(SensorData)                 \
    X(EegData)                    \
    X(EegElectrodeStatusSet)      \
    X(EegElectrodeStatus)         \
    X(ImuData)                    \
    X(PpgData)                    \
    X(PpgReport)                  \
    X(RawData)                    \
    X(HrResult)                   \
    X(HrvResult)                  \
    X(Spo2Result)                 \
    X(SensorConfig)               \
    X(EegConfig)                  \
    X(ImuConfig)                  \
    X(PpgConfig)                  \
    X(EqSetting)                  \
    X(KeySetting)                 \
    X(KeyConfig)                  \
    X(PromptLanguageSetting)      \
    X(SpatialAudioSetting)        \
    X(WearDetectionSetting)       \
    X(VolumeUpLongPressSetting)   \
    X(VolumeDownLongPressSetting) \
    X(AncSetting)                 \
    X(GameModeSetting)            \
    X(HiResAudioSetting)          \
    X(FindHeadsetSetting)         \
    X(EqSettingResp)              \
    X(KeySettingResp)             \
    X(KeyConfigResp)              \
    X(PromptLanguageResp)         \
    X(SpatialAudioResp)           \
    X(WearDetectionResp)          \
    X(VolumeKeyResp)              \
    X(HeadsetStatusResp)          \
    X(DeviceInfo)                 \
    X(RuntimeInfo)                \
    X(SoftwareVersionResp)        \
    X(ProductIdResp)              \
    X(ColorIdResp)                \
    X(BatteryEvent)               \
    X(DeviceEvent)                \
    X(AudioEvent)                 \
    X(CodecEventData)             \
    X(AnnounceIdentity)           \
    X(ActiveHostControl)          \
    X(ActiveHostEventAck)         \
    X(ActiveHostControlResp)      \
    X(ActiveHostEvent)            \
    X(ConnectedDeviceResp)        \
    X(OtaReq)                     \
    X(OtaData)                    \
    X(OtaResp)                    \
    X(EegDiagConfig)              \
    X(EegDiagChipConfig)          \
    X(EegDiagElectrodeConfig)     \
    X(EegDiagAclqChannelConfig)   \
    X(EegDiagRbiasConfig)         \
    X(EegDiagRldConfig)           \
    X(EegDiagData)                \
    X(EegDiagChipData)            \
    X(EegDiagChannelData)         \
    X(EegDiagEndpointData)        \
    X(EegDcLoffData)              \
    X(EegDcLoffElData)
// clang-format on
