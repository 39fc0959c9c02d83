#include <initializer_list>
#include <utility>

#include "model/commands.hpp"

namespace tolvo_sdk::model {
namespace {

namespace tolvo = proto::tolvo;

// A request whose only member besides the message id is `value`.
template <auto Member, typename Value>
TolvoReq request_with(Value value) {
    TolvoReq request;
    request.*Member = std::move(value);
    return request;
}

// The value when the protocol names it, else 0; the whole number is compared.
template <typename T>
T named_or_zero(T value, std::initializer_list<T> named) {
    for (const auto candidate : named)
        if (value == candidate) return value;
    return 0;
}

template <typename T>
T named_or_zero(std::optional<T> value, std::initializer_list<T> named) {
    return value ? named_or_zero(*value, named) : 0;
}

tolvo::KeyConfig key_config_message(const KeyConfig& config) {
    // Bit for bit: the application's action numbers reach the headset as they are.
    return tolvo::KeyConfig{.single_tap = static_cast<std::int32_t>(config.single_tap),
                            .double_tap = static_cast<std::int32_t>(config.double_tap),
                            .triple_tap = static_cast<std::int32_t>(config.triple_tap),
                            .slide_mode = static_cast<std::int32_t>(config.slide_mode)};
}

// The low byte picks the filter, as the EegFt class reads a number; combinations of the
// filter bits are not sent.
std::uint32_t eeg_filter_value(std::optional<std::uint32_t> eeg_filter) {
    if (!eeg_filter) return 0;
    return named_or_zero<std::uint32_t>(*eeg_filter & 0xFF, {0, 1, 2, 4});
}

tolvo::SensorConfig sensor_config_with(tolvo::EegConfig config) {
    tolvo::SensorConfig sensor;
    sensor.eeg_config = std::move(config);
    return sensor;
}
tolvo::SensorConfig sensor_config_with(tolvo::ImuConfig config) {
    tolvo::SensorConfig sensor;
    sensor.imu_config = std::move(config);
    return sensor;
}
tolvo::SensorConfig sensor_config_with(tolvo::PpgConfig config) {
    tolvo::SensorConfig sensor;
    sensor.ppg_config = std::move(config);
    return sensor;
}

}  // namespace

TolvoReq game_mode_request(bool enabled) {
    return request_with<&TolvoReq::game_mode>(tolvo::GameModeSetting{.enabled = enabled});
}

TolvoReq anc_setting_request(std::int32_t mode, std::optional<std::int32_t> level) {
    return request_with<&TolvoReq::anc_setting>(tolvo::AncSetting{
        .mode = named_or_zero(mode, {tolvo::AncSettingMode::AncOn, tolvo::AncSettingMode::Transparency}),
        .level = named_or_zero(level, {tolvo::AncSettingLevel::LevelDeep, tolvo::AncSettingLevel::LevelMedium,
                                       tolvo::AncSettingLevel::LevelLight})});
}

TolvoReq eq_setting_request(std::uint32_t mode) {
    return request_with<&TolvoReq::eq_setting>(tolvo::EqSetting{.mode = mode});
}

TolvoReq hires_audio_request(bool enabled) {
    return request_with<&TolvoReq::hires_audio>(tolvo::HiResAudioSetting{.enabled = enabled});
}

TolvoReq spatial_audio_request(bool enabled) {
    return request_with<&TolvoReq::spatial_audio>(tolvo::SpatialAudioSetting{.enabled = enabled});
}

TolvoReq prompt_language_request(std::uint32_t language) {
    return request_with<&TolvoReq::prompt_language>(tolvo::PromptLanguageSetting{.language = language});
}

TolvoReq wear_detection_request(std::int32_t mode) {
    return request_with<&TolvoReq::wear_detection>(tolvo::WearDetectionSetting{
        .mode = named_or_zero(mode, {tolvo::WearDetectionSettingMode::PauseResume,
                                     tolvo::WearDetectionSettingMode::PauseOnly})});
}

TolvoReq key_setting_request(std::optional<KeyConfig> left_ear, std::optional<KeyConfig>) {
    tolvo::KeySetting setting;
    if (left_ear) setting.config = key_config_message(*left_ear);
    return request_with<&TolvoReq::key_setting>(std::move(setting));
}

TolvoReq volume_up_long_press_request(std::int32_t action) {
    return request_with<&TolvoReq::vol_up_long_press>(tolvo::VolumeUpLongPressSetting{
        .action = named_or_zero(
            action, {tolvo::VolumeLongPressAction::NextTrack, tolvo::VolumeLongPressAction::PrevTrack})});
}

TolvoReq volume_down_long_press_request(std::int32_t action) {
    return request_with<&TolvoReq::vol_down_long_press>(tolvo::VolumeDownLongPressSetting{
        .action = named_or_zero(
            action, {tolvo::VolumeLongPressAction::NextTrack, tolvo::VolumeLongPressAction::PrevTrack})});
}

TolvoReq find_headset_request(bool left_ring, bool) {
    return request_with<&TolvoReq::find_headset>(tolvo::FindHeadsetSetting{.ring = left_ring});
}

TolvoReq dual_connect_request(bool) {
    return TolvoReq{};
}

TolvoReq debug_enabled_request(bool enabled) {
    return request_with<&TolvoReq::debug_enabled>(enabled);
}

TolvoReq factory_reset_request() {
    return request_with<&TolvoReq::factory_reset>(true);
}

TolvoReq eeg_config_request(bool enabled, std::optional<std::uint32_t> eeg_filter) {
    return request_with<&TolvoReq::sensor_config>(
        sensor_config_with(tolvo::EegConfig{.eeg_subscription = enabled,
                                            .sample_rate = tolvo::EegSampleRate::EegSampleRate256hz,
                                            .filter = eeg_filter_value(eeg_filter)}));
}

TolvoReq imu_config_request(bool acc_enabled, bool gyro_enabled, std::optional<std::int32_t> sample_rate) {
    return request_with<&TolvoReq::sensor_config>(sensor_config_with(
        tolvo::ImuConfig{.acc_subscription = acc_enabled,
                         .gyro_subscription = gyro_enabled,
                         .sample_rate = named_or_zero(sample_rate, {25, 50, 100, 200, 400, 800})}));
}

TolvoReq ppg_config_request(std::uint32_t mode, std::optional<std::int32_t> report_rate) {
    return request_with<&TolvoReq::sensor_config>(sensor_config_with(tolvo::PpgConfig{
        .ppg_mode = mode,
        .ppg_rate = named_or_zero(
            report_rate, {tolvo::PpgReportRate::PpgReportRate1hz, tolvo::PpgReportRate::PpgReportRate5hz,
                          tolvo::PpgReportRate::PpgReportRate25hz})}));
}

}  // namespace tolvo_sdk::model
