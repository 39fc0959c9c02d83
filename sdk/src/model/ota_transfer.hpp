#pragma once
// The device's side of a firmware update: its OTA replies as they arrive, the data
// segments and the three finishing commands, none of which waits for a reply.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

inline constexpr std::chrono::milliseconds kOtaPollInterval{50};

// Takes (reads and empties) the device's latest OTA reply, looking again every 50 ms until
// `timeout` has passed; nothing then, or when `stop` is requested. Registers the device.
asio::awaitable<std::optional<proto::tolvo::OtaResp>> wait_for_ota_response(std::string device_id,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::stop_token stop);

// Empties the latest OTA reply once the device's listener has handled every message
// received before the call, so a late reply already on its way is not left behind; gives
// up waiting after `limit` (a listener that fell behind) and empties it all the same.
asio::awaitable<void> clear_ota_response_when_settled(std::string device_id, std::chrono::milliseconds limit);

// True once every frame sent to the device so far has been written; false when `limit`
// passes first (the writes go on).
asio::awaitable<bool> frames_written_within(std::string device_id, std::chrono::milliseconds limit);

// Hands one data segment to the write path; fails only when the device has no write path.
core::Status<std::string> send_ota_data(std::string_view device_id, std::uint32_t offset,
                                        std::span<const std::uint8_t> data, bool finished);
core::Status<std::string> send_ota_verify_image(std::string_view device_id);
core::Status<std::string> send_ota_apply(std::string_view device_id);
core::Status<std::string> send_ota_reboot(std::string_view device_id);

}  // namespace tolvo_sdk::model
