/*
 * Defines the firmware-update messages. OtaReq carries a command, the image's identity and
 * checksums, segment and resume data, and an optional OtaData chunk. OtaResp reports state,
 * result, offsets, sizes, versions and a resume token back. The enums come from X-macro lists,
 * where each entry gives a name, a wire value and a text, expanded by TOLVO_PROTO_DEFINE_ENUM.
 * Each list macro is undefined after use so its name does not reach includers. Enum-typed members
 * stay int32 and are tied to their table only through enum_field in the descriptors.
 */
#pragma once
// Firmware update: commands and data segments to the headset, update state back.

#include <cstdint>
#include <string>
#include <vector>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

// Commands 1 to 8 are contiguous; None (0) is what OtaReq::cmd starts as.
#define TOLVO_OTA_CMD(X)                         \
    X(None, 0, "")                               \
    X(OtaStart, 1, "OTA_START")                  \
    X(OtaReboot, 2, "OTA_REBOOT")                \
    X(OtaAbort, 3, "OTA_ABORT")                  \
    X(OtaVerifySegment, 4, "OTA_VERIFY_SEGMENT") \
    X(OtaVerifyImage, 5, "OTA_VERIFY_IMAGE")     \
    X(OtaApply, 6, "OTA_APPLY")                  \
    X(OtaResume, 7, "OTA_RESUME")                \
    X(OtaQueryVersion, 8, "OTA_QUERY_VERSION")
// Image types 1 to 7. Invalid (0) is the starting image_type in both OtaReq and OtaResp.
#define TOLVO_OTA_IMAGE_TYPE(X)                              \
    X(Invalid, 0, "")                                        \
    X(Firmware, 1, "OTA_IMAGE_TYPE_FIRMWARE")                \
    X(LanguagePackage, 2, "OTA_IMAGE_TYPE_LANGUAGE_PACKAGE") \
    X(ComboFirmware, 3, "OTA_IMAGE_TYPE_COMBO_FIRMWARE")     \
    X(BootupInfo, 4, "OTA_IMAGE_TYPE_BOOTUP_INFO")           \
    X(UpgradeLog, 5, "OTA_IMAGE_TYPE_UPGRADE_LOG")           \
    X(CrossChip, 6, "OTA_IMAGE_TYPE_CROSS_CHIP")             \
    X(MiniFirmware, 7, "OTA_IMAGE_TYPE_MINI_FIRMWARE")
// Legacy (0) is the starting packet_format in both OtaReq and OtaResp, so a default-constructed
// message carries Legacy.
#define TOLVO_OTA_PACKET_FORMAT(X) \
    X(Legacy, 0, "")               \
    X(Tlv, 1, "OTA_PACKET_FORMAT_TLV")
// States 0 to 8, contiguous, with None at 0 as OtaResp::state starts.
#define TOLVO_OTA_STATE(X)     \
    X(None, 0, "")             \
    X(Downloading, 1, "")      \
    X(DownloadFinished, 2, "") \
    X(Rebooting, 3, "")        \
    X(Rebooted, 4, "")         \
    X(Abort, 5, "")            \
    X(Verifying, 6, "")        \
    X(Resumable, 7, "")        \
    X(Applying, 8, "")
// Err sits at 0 and Passed at 1; codes 2 to 14 are the specific Err* cases.
#define TOLVO_OTA_RESULT(X)     \
    X(Err, 0, "")               \
    X(Passed, 1, "")            \
    X(ErrRecvSize, 2, "")       \
    X(ErrFlashOffset, 3, "")    \
    X(ErrSegVerify, 4, "")      \
    X(ErrBreakpoint, 5, "")     \
    X(ErrImageSize, 6, "")      \
    X(ErrAbortUsb, 7, "")       \
    X(ErrAbortPower, 8, "")     \
    X(ErrAbortPairing, 9, "")   \
    X(ErrAbortLowBat, 10, "")   \
    X(ErrNotAuthorized, 11, "") \
    X(ErrBusy, 12, "")          \
    X(ErrParam, 13, "")         \
    X(ErrNotSupported, 14, "")

// Each call turns one list into named constants that serve as int32 initializers, plus the table
// that enum_field receives below.
TOLVO_PROTO_DEFINE_ENUM(OtaCmd, TOLVO_OTA_CMD)
TOLVO_PROTO_DEFINE_ENUM(OtaImageType, TOLVO_OTA_IMAGE_TYPE)
TOLVO_PROTO_DEFINE_ENUM(OtaPacketFormat, TOLVO_OTA_PACKET_FORMAT)
TOLVO_PROTO_DEFINE_ENUM(OtaState, TOLVO_OTA_STATE)
// 0 is `Err`: a reply that leaves the result out reads as a failure.
TOLVO_PROTO_DEFINE_ENUM(OtaResult, TOLVO_OTA_RESULT)

#undef TOLVO_OTA_CMD
#undef TOLVO_OTA_IMAGE_TYPE
#undef TOLVO_OTA_PACKET_FORMAT
#undef TOLVO_OTA_STATE
#undef TOLVO_OTA_RESULT

struct OtaData {
    // offset, seq_num, crc32 and total_size are all uint32, so no offset or size past 2^32 - 1
    // bytes can be expressed.
    std::uint32_t offset = 0;
    // A byte vector with no size bound in this struct; chunk sizing travels in
    // OtaReq::preferred_chunk_size and OtaResp::negotiated_chunk_size.
    std::vector<std::uint8_t> data;
    bool finished = false;
    std::uint32_t seq_num = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t total_size = 0;

    bool operator==(const OtaData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = OtaData;
        return wire::message("OtaData", wire::field<1, &S::offset>("offset"),
                             wire::field<2, &S::data>("data"), wire::field<3, &S::finished>("finished"),
                             wire::field<4, &S::seq_num>("seq_num"), wire::field<5, &S::crc32>("crc32"),
                             wire::field<6, &S::total_size>("total_size"));
    }
};

// One request shape serves every OtaCmd. Which members matter depends on cmd, and nothing here
// checks that the unused ones stay at their defaults.
struct OtaReq {
    std::int32_t cmd = OtaCmd::None;
    std::int32_t image_type = OtaImageType::Invalid;
    std::uint32_t file_size = 0;
    // Both digests are std::string rather than byte vectors, unlike resume_token; the form of the
    // text is up to the code that fills them.
    std::string file_md5;
    std::string file_sha256;
    std::uint32_t file_crc32 = 0;
    std::uint32_t target_version = 0;
    std::uint32_t min_version = 0;
    // Boxed, so a command can travel without any data chunk.
    Boxed<OtaData> ota_data;
    std::uint32_t preferred_chunk_size = 0;
    // segment_offset, segment_size and segment_crc32 describe one segment. segment_crc32 has the
    // same 32-bit width as file_crc32 and as OtaResp::segment_crc32.
    std::uint32_t segment_offset = 0;
    std::uint32_t segment_size = 0;
    std::uint32_t segment_crc32 = 0;
    std::uint32_t resume_offset = 0;
    std::int32_t packet_format = OtaPacketFormat::Legacy;
    // Opaque bytes. OtaResp has a resume_token of the same type, but at field 13 rather than 16.
    std::vector<std::uint8_t> resume_token;
    bool clear_user_data = false;
    bool apply_after_transfer = false;

    bool operator==(const OtaReq&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = OtaReq;
        return wire::message(
            "OtaReq", wire::enum_field<1, &S::cmd>("cmd", OtaCmd::table),
            wire::enum_field<2, &S::image_type>("image_type", OtaImageType::table),
            wire::field<3, &S::file_size>("file_size"), wire::field<4, &S::file_md5>("file_md5"),
            wire::field<5, &S::file_sha256>("file_sha256"), wire::field<6, &S::file_crc32>("file_crc32"),
            wire::field<7, &S::target_version>("target_version"),
            wire::field<8, &S::min_version>("min_version"), wire::field<9, &S::ota_data>("ota_data"),
            wire::field<10, &S::preferred_chunk_size>("preferred_chunk_size"),
            wire::field<11, &S::segment_offset>("segment_offset"),
            wire::field<12, &S::segment_size>("segment_size"),
            wire::field<13, &S::segment_crc32>("segment_crc32"),
            wire::field<14, &S::resume_offset>("resume_offset"),
            wire::enum_field<15, &S::packet_format>("packet_format", OtaPacketFormat::table),
            wire::field<16, &S::resume_token>("resume_token"),
            wire::field<17, &S::clear_user_data>("clear_user_data"),
            wire::field<18, &S::apply_after_transfer>("apply_after_transfer"));
    }
};

// offset, progress and total_size are independent uint32 members; no relation among them is
// enforced here.
struct OtaResp {
    std::int32_t state = OtaState::None;
    std::uint32_t offset = 0;
    std::int32_t result = OtaResult::Err;
    // negotiated_chunk_size and mtu are separate members, both 0 until filled.
    std::uint32_t negotiated_chunk_size = 0;
    std::uint32_t progress = 0;
    std::uint32_t total_size = 0;
    std::uint32_t file_crc32 = 0;
    std::uint32_t segment_crc32 = 0;
    // Versions are uint32, the same width as OtaReq's target_version and min_version.
    std::uint32_t sw_version = 0;
    std::uint32_t hw_version = 0;
    std::int32_t image_type = OtaImageType::Invalid;
    std::int32_t packet_format = OtaPacketFormat::Legacy;
    std::vector<std::uint8_t> resume_token;
    std::uint32_t mtu = 0;

    bool operator==(const OtaResp&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = OtaResp;
        // The four enum-typed members (state, result, image_type, packet_format) use enum_field;
        // every other member uses field.
        return wire::message(
            "OtaResp", wire::enum_field<1, &S::state>("state", OtaState::table),
            wire::field<2, &S::offset>("offset"), wire::enum_field<3, &S::result>("result", OtaResult::table),
            wire::field<4, &S::negotiated_chunk_size>("negotiated_chunk_size"),
            wire::field<5, &S::progress>("progress"), wire::field<6, &S::total_size>("total_size"),
            wire::field<7, &S::file_crc32>("file_crc32"), wire::field<8, &S::segment_crc32>("segment_crc32"),
            wire::field<9, &S::sw_version>("sw_version"), wire::field<10, &S::hw_version>("hw_version"),
            wire::enum_field<11, &S::image_type>("image_type", OtaImageType::table),
            wire::enum_field<12, &S::packet_format>("packet_format", OtaPacketFormat::table),
            wire::field<13, &S::resume_token>("resume_token"), wire::field<14, &S::mtu>("mtu"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
