#pragma once
// Time synchronisation, the OTA abort and the device set-up, which runs the first steps with
// a headset in one command: connect, synchronise the clock, ask for the device information.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "model/commands.hpp"
#include "model/send_and_wait.hpp"

namespace tolvo_sdk::model {

// Whole milliseconds since the Unix epoch, the fraction cut off; 0 for a clock before it.
std::uint64_t sync_timestamp_ms(std::chrono::system_clock::time_point now);
// Reads the wall clock.
TolvoReq time_sync_request();

// True when the headset answered, whatever it said.
inline constexpr auto request_time_sync = flag_command<&time_sync_request>;

// Abandons the device's open firmware update and forgets its last OTA reply, whatever the
// device answers (waiting up to the OTA abort time-out).
void abort_ota(std::string device_id, std::stop_token stop, Done<core::Unit> done);

// Fails with the text of the error that kept the connection from being made.
using ConnectDone = Done<core::Status<std::string>>;
using ConnectStep = std::function<void(std::string device_id, std::stop_token stop, ConnectDone done)>;

// Connects with `connect`; only its failure fails the set-up, which then ends at once. The
// time synchronisation and the device-information query that follow only log how they went.
void run_device_setup(std::string device_id, ConnectStep connect, std::stop_token stop,
                      Done<core::Status<std::string>> done);

}  // namespace tolvo_sdk::model
