#pragma once
// Exchanges that several command functions and the firmware update share.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "model/send_and_wait.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

inline constexpr std::chrono::milliseconds kOtaStartTimeout{15'000};
inline constexpr std::chrono::milliseconds kOtaAbortTimeout{10'000};

// The reply's device information; nothing without a reply or without that member.
void request_device_info(std::string device_id, std::stop_token stop,
                         Done<std::optional<proto::tolvo::DeviceInfo>> done);

struct OtaStartRequest {
    std::uint32_t file_size = 0;
    std::uint32_t file_crc32 = 0;
    std::string file_md5;
    std::string file_sha256;
};

// Both complete with the device's error code, 0 when it accepted or did not answer; a code
// outside the protocol's range reads as 0.
void send_ota_start(std::string device_id, OtaStartRequest image, std::stop_token stop,
                    Done<std::int32_t> done);
void send_ota_abort(std::string device_id, std::stop_token stop, Done<std::int32_t> done);

}  // namespace tolvo_sdk::model
