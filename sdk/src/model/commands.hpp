#pragma once
// The setting and action commands. Each is one row: a function that turns the command's
// arguments into its request (the message id and one member, nothing else), run through
// flag_command, which sends it and completes with whether the headset answered at all;
// the reply's error code does not matter.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "model/send_and_wait.hpp"
#include "model/types.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

using proto::tolvo::TolvoReq;

template <auto BuildRequest, typename = decltype(BuildRequest)>
struct FlagCommand;

template <auto BuildRequest, typename... Args>
struct FlagCommand<BuildRequest, TolvoReq (*)(Args...)> {
    static void run(std::string device_id, Args... args, std::stop_token stop, Done<bool> done) {
        send_and_wait(std::move(device_id), BuildRequest(std::move(args)...), kCommandTimeout,
                      std::move(stop),
                      [done = std::move(done)](std::optional<proto::tolvo::TolvoResp> reply) {
                          done(reply.has_value());
                      });
    }
};

// The body of a command whose request `BuildRequest` makes.
template <auto BuildRequest>
inline constexpr auto flag_command = &FlagCommand<BuildRequest>::run;

// Audio settings. Modes and levels outside the protocol's named values are sent as 0.
TolvoReq game_mode_request(bool enabled);
TolvoReq anc_setting_request(std::int32_t mode, std::optional<std::int32_t> level);
TolvoReq eq_setting_request(std::uint32_t mode);
TolvoReq hires_audio_request(bool enabled);
TolvoReq spatial_audio_request(bool enabled);
TolvoReq prompt_language_request(std::uint32_t language);
TolvoReq wear_detection_request(std::int32_t mode);

// Touch controls. The headset takes one configuration for both earbuds, so only the left
// one and the left ring are sent.
TolvoReq key_setting_request(std::optional<KeyConfig> left_ear, std::optional<KeyConfig> right_ear);
TolvoReq volume_up_long_press_request(std::int32_t action);
TolvoReq volume_down_long_press_request(std::int32_t action);
TolvoReq find_headset_request(bool left_ring, bool right_ring);

// Device control. The protocol has no member for dual connection: that request is bare.
TolvoReq dual_connect_request(bool enabled);
TolvoReq debug_enabled_request(bool enabled);
TolvoReq factory_reset_request();

// Sensor configuration: one sensor per request.
TolvoReq eeg_config_request(bool enabled, std::optional<std::uint32_t> eeg_filter);
TolvoReq imu_config_request(bool acc_enabled, bool gyro_enabled, std::optional<std::int32_t> sample_rate);
TolvoReq ppg_config_request(std::uint32_t mode, std::optional<std::int32_t> report_rate);

}  // namespace tolvo_sdk::model
