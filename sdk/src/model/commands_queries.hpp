#pragma once
// The device queries, and the template every command that reads its reply is built from:
// a request, sent with send_and_wait, whose reply is read into a value. A query asks with
// one flag and reads one member of the reply; it completes with that member, or with
// nothing when no reply came or the reply lacks it. The reply's error code is not read.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/send_and_wait.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::model {

using proto::tolvo::TolvoReq;
using proto::tolvo::TolvoResp;

template <auto BuildRequest, auto ReadReply, typename = decltype(BuildRequest)>
struct ReplyCommand;

template <auto BuildRequest, auto ReadReply, typename... Args>
struct ReplyCommand<BuildRequest, ReadReply, TolvoReq (*)(Args...)> {
    // Always a std::optional: empty when no reply arrived.
    using Value = std::invoke_result_t<decltype(ReadReply), const TolvoResp&>;

    static void run(std::string device_id, Args... args, std::stop_token stop, Done<Value> done) {
        send_and_wait(std::move(device_id), BuildRequest(std::move(args)...), kCommandTimeout,
                      std::move(stop), [done = std::move(done)](std::optional<TolvoResp> reply) {
                          done(reply ? ReadReply(*reply) : Value{});
                      });
    }
};

// The body of a command whose request `BuildRequest` makes and whose reply `ReadReply` reads.
template <auto BuildRequest, auto ReadReply>
inline constexpr auto reply_command = &ReplyCommand<BuildRequest, ReadReply>::run;

// A request with one flag set.
template <bool TolvoReq::*Flag>
TolvoReq flag_request() {
    TolvoReq request;
    request.*Flag = true;
    return request;
}

// One nested member of the reply, when present.
template <typename Message>
std::optional<Message> present(const proto::Boxed<Message>& member) {
    return member ? std::optional<Message>(*member) : std::nullopt;
}
template <auto Member>
auto reply_member(const TolvoResp& reply) {
    return present(reply.*Member);
}

std::optional<std::uint32_t> product_id_of(const TolvoResp& reply);
std::optional<std::vector<std::uint8_t>> color_id_of(const TolvoResp& reply);
// A reply without events holds an empty history, not a missing one.
std::optional<std::vector<proto::tolvo::DeviceEvent>> event_history_of(const TolvoResp& reply);

template <bool TolvoReq::*Flag, auto ReadReply>
inline constexpr auto query = reply_command<&flag_request<Flag>, ReadReply>;

// get_device_info is request_device_info, which the device set-up shares.
inline constexpr auto get_software_version =
    query<&TolvoReq::get_software_version, &reply_member<&TolvoResp::software_version>>;
inline constexpr auto get_product_id = query<&TolvoReq::get_product_id, &product_id_of>;
inline constexpr auto get_color_id = query<&TolvoReq::get_color_id, &color_id_of>;
inline constexpr auto get_runtime_info =
    query<&TolvoReq::get_runtime_info, &reply_member<&TolvoResp::runtime_info>>;
inline constexpr auto get_battery_event =
    query<&TolvoReq::get_battery_event, &reply_member<&TolvoResp::battery_event>>;
inline constexpr auto get_headset_status =
    query<&TolvoReq::get_headset_status, &reply_member<&TolvoResp::headset_status>>;
inline constexpr auto get_sensor_config =
    query<&TolvoReq::get_sensor_config, &reply_member<&TolvoResp::sensor_config>>;
inline constexpr auto get_connected_devices =
    query<&TolvoReq::get_connected_devices, &reply_member<&TolvoResp::connected_device>>;
inline constexpr auto get_device_event_history =
    query<&TolvoReq::get_device_event_history, &event_history_of>;

}  // namespace tolvo_sdk::model
