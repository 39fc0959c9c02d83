#pragma once
// The device command functions: coroutine functions that send one request each. The
// published order places queries between them, so they come in four runs.

#include <array>

#include "model/commands.hpp"
#include "python/py/coroutine.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {

inline constexpr std::array kSensorConfigCommands{
    py::coroutine<"set_eeg_config(device_id, enabled, eeg_filter)",
                  model::flag_command<&model::eeg_config_request>>("Set EEG configuration"),
    py::coroutine<"set_imu_config(device_id, acc_enabled, gyro_enabled, sample_rate)",
                  model::flag_command<&model::imu_config_request>>("Set IMU configuration"),
    py::coroutine<"set_ppg_config(device_id, mode, report_rate)",
                  model::flag_command<&model::ppg_config_request>>("Set PPG configuration"),
};

inline constexpr std::array kSoundAndKeyCommands{
    py::coroutine<"set_eq_setting(device_id, mode)", model::flag_command<&model::eq_setting_request>>(
        "Set EQ mode"),
    py::coroutine<"set_key_setting(device_id, left_ear, right_ear)",
                  model::flag_command<&model::key_setting_request>>("Set key settings (touch controls)"),
    py::coroutine<"set_prompt_language(device_id, language)",
                  model::flag_command<&model::prompt_language_request>>("Set prompt language"),
};

inline constexpr std::array kHeadsetCommands{
    py::coroutine<"factory_reset(device_id)", model::flag_command<&model::factory_reset_request>>(
        "Factory reset"),
    py::coroutine<"set_spatial_audio(device_id, enabled)",
                  model::flag_command<&model::spatial_audio_request>>("Set spatial audio"),
    py::coroutine<"set_wear_detection(device_id, mode)", model::flag_command<&model::wear_detection_request>>(
        "Set wear detection mode"),
    py::coroutine<"set_volume_up_long_press(device_id, action)",
                  model::flag_command<&model::volume_up_long_press_request>>(
        "Set volume up long press action"),
    py::coroutine<"set_volume_down_long_press(device_id, action)",
                  model::flag_command<&model::volume_down_long_press_request>>(
        "Set volume down long press action"),
    py::coroutine<"set_anc_setting(device_id, mode, level)",
                  model::flag_command<&model::anc_setting_request>>("Set ANC mode"),
    py::coroutine<"set_dual_connect(device_id, enabled)", model::flag_command<&model::dual_connect_request>>(
        "Set dual connect"),
    py::coroutine<"set_game_mode(device_id, enabled)", model::flag_command<&model::game_mode_request>>(
        "Set game mode"),
    py::coroutine<"set_hires_audio(device_id, enabled)", model::flag_command<&model::hires_audio_request>>(
        "Set hi-res audio"),
    py::coroutine<"find_headset(device_id, left_ring, right_ring)",
                  model::flag_command<&model::find_headset_request>>("Find Headset (ring left/right)"),
};

inline constexpr std::array kDebugCommands{
    py::coroutine<"set_debug_enabled(device_id, enabled)",
                  model::flag_command<&model::debug_enabled_request>>("Set debug mode"),
};

}  // namespace tolvo_sdk::python
