/*
 * Defines the key, slide, wear-detection and ANC enums, then two groups of small structs: settings
 * sent to the headset and replies read back from it. Each struct's descriptor() ties its members
 * to wire field numbers, and setting structs pass their enum members through enum_field with the
 * enum's table. KeyConfigResp is the reply that still uses enum fields. HeadsetStatusResp gathers
 * several settings into one reply and reuses KeyConfigResp for the keys.
 */
#pragma once
// Audio and control settings: the setting messages the application sends and the reply
// messages the headset reports them in (replies carry plain numbers where settings carry
// enums).

#include <cstdint>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

// SingleTapBatteryReport takes 2, a value no other tap list uses.
#define TOLVO_SINGLE_TAP_ACTION(X)                    \
    X(SingleTapNone, 0, "")                           \
    X(SingleTapPlayPause, 1, "SINGLE_TAP_PLAY_PAUSE") \
    X(SingleTapBatteryReport, 2, "SINGLE_TAP_BATTERY_REPORT")
// Values are shared across lists: PlayPause is 1 for single and double tap, and next and previous
// track are 4 and 5 in the double-tap, triple-tap and volume long-press lists.
#define TOLVO_DOUBLE_TAP_ACTION(X)                    \
    X(DoubleTapNone, 0, "")                           \
    X(DoubleTapPlayPause, 1, "DOUBLE_TAP_PLAY_PAUSE") \
    X(DoubleTapNextTrack, 4, "DOUBLE_TAP_NEXT_TRACK") \
    X(DoubleTapPrevTrack, 5, "DOUBLE_TAP_PREV_TRACK")
#define TOLVO_TRIPLE_TAP_ACTION(X)                    \
    X(TripleTapNone, 0, "")                           \
    X(TripleTapNextTrack, 4, "TRIPLE_TAP_NEXT_TRACK") \
    X(TripleTapPrevTrack, 5, "TRIPLE_TAP_PREV_TRACK")
// Only KeyConfigResp uses this enum; the KeyConfig that a setting sends has no long-press member.
#define TOLVO_LONG_PRESS_ACTION(X) \
    X(LongPressNone, 0, "")        \
    X(LongPressCallReject, 3, "")
// Off is the explicit value 3, while Unspecified (0) is the default.
#define TOLVO_SLIDE_MODE(X)           \
    X(Unspecified, 0, "")             \
    X(Volume, 1, "SLIDE_MODE_VOLUME") \
    X(Track, 2, "SLIDE_MODE_TRACK")   \
    X(Off, 3, "SLIDE_MODE_OFF")
#define TOLVO_VOLUME_LONG_PRESS_ACTION(X) \
    X(None, 0, "")                        \
    X(NextTrack, 4, "NEXT_TRACK")         \
    X(PrevTrack, 5, "PREV_TRACK")
// Here Off is 0 and therefore the default, unlike SlideMode, where off has its own value.
#define TOLVO_WEAR_DETECTION_SETTING_MODE(X) \
    X(Off, 0, "")                            \
    X(PauseResume, 1, "PAUSE_RESUME")        \
    X(PauseOnly, 2, "PAUSE_ONLY")
// AncOff (0) is the default AncSetting mode.
#define TOLVO_ANC_SETTING_MODE(X) \
    X(AncOff, 0, "")              \
    X(AncOn, 1, "ANC_ON")         \
    X(Transparency, 2, "TRANSPARENCY")
// Levels start at 10: deep is 10, medium 11 and light 12, with LevelNone (0) as the default.
#define TOLVO_ANC_SETTING_LEVEL(X)     \
    X(LevelNone, 0, "")                \
    X(LevelDeep, 10, "LEVEL_DEEP")     \
    X(LevelMedium, 11, "LEVEL_MEDIUM") \
    X(LevelLight, 12, "LEVEL_LIGHT")

// Each call turns one list into named int32 constants plus the table that enum_field receives.
TOLVO_PROTO_DEFINE_ENUM(SingleTapAction, TOLVO_SINGLE_TAP_ACTION)
TOLVO_PROTO_DEFINE_ENUM(DoubleTapAction, TOLVO_DOUBLE_TAP_ACTION)
TOLVO_PROTO_DEFINE_ENUM(TripleTapAction, TOLVO_TRIPLE_TAP_ACTION)
TOLVO_PROTO_DEFINE_ENUM(LongPressAction, TOLVO_LONG_PRESS_ACTION)
TOLVO_PROTO_DEFINE_ENUM(SlideMode, TOLVO_SLIDE_MODE)
TOLVO_PROTO_DEFINE_ENUM(VolumeLongPressAction, TOLVO_VOLUME_LONG_PRESS_ACTION)
TOLVO_PROTO_DEFINE_ENUM(WearDetectionSettingMode, TOLVO_WEAR_DETECTION_SETTING_MODE)
TOLVO_PROTO_DEFINE_ENUM(AncSettingMode, TOLVO_ANC_SETTING_MODE)
TOLVO_PROTO_DEFINE_ENUM(AncSettingLevel, TOLVO_ANC_SETTING_LEVEL)

#undef TOLVO_SINGLE_TAP_ACTION
#undef TOLVO_DOUBLE_TAP_ACTION
#undef TOLVO_TRIPLE_TAP_ACTION
#undef TOLVO_LONG_PRESS_ACTION
#undef TOLVO_SLIDE_MODE
#undef TOLVO_VOLUME_LONG_PRESS_ACTION
#undef TOLVO_WEAR_DETECTION_SETTING_MODE
#undef TOLVO_ANC_SETTING_MODE
#undef TOLVO_ANC_SETTING_LEVEL

// ---- settings (application to headset)

struct EqSetting {
    // A plain uint32 with no enum table; EqSettingResp carries the same kind of value back.
    std::uint32_t mode = 0;

    bool operator==(const EqSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("EqSetting", wire::field<1, &EqSetting::mode>("mode"));
    }
};

// Four key members. KeyConfigResp inserts long_press at field 4 and moves slide_mode to 5, so
// slide_mode's field number differs between the two structs.
struct KeyConfig {
    std::int32_t single_tap = SingleTapAction::SingleTapNone;
    std::int32_t double_tap = DoubleTapAction::DoubleTapNone;
    std::int32_t triple_tap = TripleTapAction::TripleTapNone;
    std::int32_t slide_mode = SlideMode::Unspecified;

    bool operator==(const KeyConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = KeyConfig;
        return wire::message("KeyConfig",
                             wire::enum_field<1, &S::single_tap>("single_tap", SingleTapAction::table),
                             wire::enum_field<2, &S::double_tap>("double_tap", DoubleTapAction::table),
                             wire::enum_field<3, &S::triple_tap>("triple_tap", TripleTapAction::table),
                             wire::enum_field<4, &S::slide_mode>("slide_mode", SlideMode::table));
    }
};

struct KeySetting {
    // Boxed, so a KeySetting can arrive with no configuration inside.
    Boxed<KeyConfig> config;

    bool operator==(const KeySetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("KeySetting", wire::field<1, &KeySetting::config>("config"));
    }
};

struct PromptLanguageSetting {
    // A plain uint32 with no enum table here; PromptLanguageResp and HeadsetStatusResp carry the
    // same kind of value.
    std::uint32_t language = 0;

    bool operator==(const PromptLanguageSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("PromptLanguageSetting",
                             wire::field<1, &PromptLanguageSetting::language>("language"));
    }
};

struct SpatialAudioSetting {
    bool enabled = false;

    bool operator==(const SpatialAudioSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("SpatialAudioSetting", wire::field<1, &SpatialAudioSetting::enabled>("enabled"));
    }
};

struct WearDetectionSetting {
    // Starts at Off (0), which matches the reply's uint32 0.
    std::int32_t mode = WearDetectionSettingMode::Off;

    bool operator==(const WearDetectionSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("WearDetectionSetting", wire::enum_field<1, &WearDetectionSetting::mode>(
                                                         "mode", WearDetectionSettingMode::table));
    }
};

struct VolumeUpLongPressSetting {
    // Up and down are separate message types with the same layout and enum; the reply side uses
    // one VolumeKeyResp for both.
    std::int32_t action = VolumeLongPressAction::None;

    bool operator==(const VolumeUpLongPressSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message(
            "VolumeUpLongPressSetting",
            wire::enum_field<1, &VolumeUpLongPressSetting::action>("action", VolumeLongPressAction::table));
    }
};

struct VolumeDownLongPressSetting {
    std::int32_t action = VolumeLongPressAction::None;

    bool operator==(const VolumeDownLongPressSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message(
            "VolumeDownLongPressSetting",
            wire::enum_field<1, &VolumeDownLongPressSetting::action>("action", VolumeLongPressAction::table));
    }
};

struct AncSetting {
    // mode and level are independent members; nothing here rejects a level paired with AncOff.
    std::int32_t mode = AncSettingMode::AncOff;
    std::int32_t level = AncSettingLevel::LevelNone;

    bool operator==(const AncSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("AncSetting",
                             wire::enum_field<1, &AncSetting::mode>("mode", AncSettingMode::table),
                             wire::enum_field<2, &AncSetting::level>("level", AncSettingLevel::table));
    }
};

struct GameModeSetting {
    bool enabled = false;

    bool operator==(const GameModeSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("GameModeSetting", wire::field<1, &GameModeSetting::enabled>("enabled"));
    }
};

struct HiResAudioSetting {
    bool enabled = false;

    bool operator==(const HiResAudioSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("HiResAudioSetting", wire::field<1, &HiResAudioSetting::enabled>("enabled"));
    }
};

struct FindHeadsetSetting {
    // A bool at field 1; HeadsetStatusResp reports the same flag as ring at field 13.
    bool ring = false;

    bool operator==(const FindHeadsetSetting&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("FindHeadsetSetting", wire::field<1, &FindHeadsetSetting::ring>("ring"));
    }
};

// ---- replies (headset to application)

struct EqSettingResp {
    // Same uint32 layout as EqSetting, also at field 1.
    std::uint32_t mode = 0;

    bool operator==(const EqSettingResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("EqSettingResp", wire::field<1, &EqSettingResp::mode>("mode"));
    }
};

// The reply that keeps enum-typed members, adding long_press, which KeyConfig lacks.
struct KeyConfigResp {
    std::int32_t single_tap = SingleTapAction::SingleTapNone;
    std::int32_t double_tap = DoubleTapAction::DoubleTapNone;
    std::int32_t triple_tap = TripleTapAction::TripleTapNone;
    std::int32_t long_press = LongPressAction::LongPressNone;
    std::int32_t slide_mode = SlideMode::Unspecified;

    bool operator==(const KeyConfigResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = KeyConfigResp;
        return wire::message("KeyConfigResp",
                             wire::enum_field<1, &S::single_tap>("single_tap", SingleTapAction::table),
                             wire::enum_field<2, &S::double_tap>("double_tap", DoubleTapAction::table),
                             wire::enum_field<3, &S::triple_tap>("triple_tap", TripleTapAction::table),
                             wire::enum_field<4, &S::long_press>("long_press", LongPressAction::table),
                             wire::enum_field<5, &S::slide_mode>("slide_mode", SlideMode::table));
    }
};

struct KeySettingResp {
    // Boxed like KeySetting::config, but holds the five-member reply form.
    Boxed<KeyConfigResp> config;

    bool operator==(const KeySettingResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("KeySettingResp", wire::field<1, &KeySettingResp::config>("config"));
    }
};

struct PromptLanguageResp {
    // A uint32 at field 1, like PromptLanguageSetting::language.
    std::uint32_t language = 0;

    bool operator==(const PromptLanguageResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("PromptLanguageResp", wire::field<1, &PromptLanguageResp::language>("language"));
    }
};

struct SpatialAudioResp {
    // A bool at field 1, the same layout as SpatialAudioSetting.
    bool enabled = false;

    bool operator==(const SpatialAudioResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("SpatialAudioResp", wire::field<1, &SpatialAudioResp::enabled>("enabled"));
    }
};

struct WearDetectionResp {
    // A uint32, whereas WearDetectionSetting::mode is an enum-typed int32; values stay comparable
    // because both use 0 to 2 for the same modes.
    std::uint32_t mode = 0;

    bool operator==(const WearDetectionResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("WearDetectionResp", wire::field<1, &WearDetectionResp::mode>("mode"));
    }
};

struct VolumeKeyResp {
    // One reply type for both volume keys. It is an unsigned action with no table, compared with
    // the VolumeLongPressAction values 0, 4 and 5.
    std::uint32_t action = 0;

    bool operator==(const VolumeKeyResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        return wire::message("VolumeKeyResp", wire::field<1, &VolumeKeyResp::action>("action"));
    }
};

// Field numbers skip 2, 3, 7 and 11. anc_mode and anc_level are plain uint32 here, against the
// enum-typed members of AncSetting.
struct HeadsetStatusResp {
    std::uint32_t battery = 0;
    std::uint32_t anc_mode = 0;
    std::uint32_t anc_level = 0;
    std::uint32_t eq_mode = 0;
    bool game_mode = false;
    bool hires_audio = false;
    // Reuses KeyConfigResp, the type inside KeySettingResp, so key configuration reads the same
    // from either reply.
    Boxed<KeyConfigResp> key;
    std::uint32_t prompt_language = 0;
    bool ring = false;

    bool operator==(const HeadsetStatusResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = HeadsetStatusResp;
        // Every member goes through plain field, including the ANC, EQ and language numbers that
        // the settings side passes through enum tables or keeps unsigned.
        return wire::message(
            "HeadsetStatusResp", wire::field<1, &S::battery>("battery"),
            wire::field<4, &S::anc_mode>("anc_mode"), wire::field<5, &S::anc_level>("anc_level"),
            wire::field<6, &S::eq_mode>("eq_mode"), wire::field<8, &S::game_mode>("game_mode"),
            wire::field<9, &S::hires_audio>("hires_audio"), wire::field<10, &S::key>("key"),
            wire::field<12, &S::prompt_language>("prompt_language"), wire::field<13, &S::ring>("ring"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
