// The device's side of a firmware update: its latest OTA reply taken, awaited and cleared.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <future>
#include <type_traits>

#include "dfu_flow_support.hpp"
#include "model/device.hpp"
#include "model/ota_transfer.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace std::chrono_literals;

// What `task` ends with, run on the shared runtime; nothing when it does not end in time. A
// task with no value ends with true.
template <typename T>
auto run_to_end(asio::awaitable<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::promise<Value> result;
    auto future = result.get_future();
    asio::co_spawn(
        qv_ble_core::runtime::io_context(qv_ble_core::runtime::shared_runtime()),
        [task = std::move(task), &result]() mutable -> asio::awaitable<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.set_value(true);
            } else {
                result.set_value(co_await std::move(task));
            }
        },
        asio::detached);
    std::optional<Value> value;
    if (future.wait_for(10s) == std::future_status::ready) value = future.get();
    return value;
}

// A reply that has reached the parser but not yet the listener must not survive the clear:
// the listener would store it afterwards and the next run would take it for its own.
TEST(OtaTransfer, ClearingWaitsForTheListenerToCatchUp) {
    for (int round = 0; round < 20; ++round) {
        const auto id = unique_device_id();
        model::get_or_create_device_state(id);
        model::receive_chunk(id, reply_frame(ota_reply(1, proto::tolvo::OtaState::Abort, 0)));
        ASSERT_TRUE(run_to_end(model::clear_ota_response_when_settled(id, 2000ms)));
        const auto state = model::find_device_state(id);
        ASSERT_TRUE(eventually([&] { return state->messages_handled() == state->messages_published(); }));
        EXPECT_FALSE(model::latest_ota_response(id).has_value()) << "round " << round;
        model::remove_device(id);
    }
}

TEST(OtaTransfer, WaitingTakesAStoredReplyEvenWithoutTime) {
    const auto id = unique_device_id();
    model::get_or_create_device_state(id);
    model::receive_chunk(id, reply_frame(ota_reply(1, proto::tolvo::OtaState::Downloading, 77)));
    ASSERT_TRUE(run_to_end(model::clear_ota_response_when_settled(id, 2000ms)));  // nothing stored now
    model::receive_chunk(id, reply_frame(ota_reply(2, proto::tolvo::OtaState::Downloading, 88)));
    ASSERT_TRUE(eventually([&] { return model::latest_ota_response(id).has_value(); }));
    auto reply = run_to_end(model::wait_for_ota_response(id, 0ms, {}));
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->offset, 88U);
    EXPECT_FALSE(model::latest_ota_response(id).has_value()) << "taking empties the slot";
    model::remove_device(id);
}

TEST(OtaTransfer, WaitingEndsEmptyAfterItsTimeOut) {
    const auto id = unique_device_id();
    const auto start = std::chrono::steady_clock::now();
    auto reply = run_to_end(model::wait_for_ota_response(id, 120ms, {}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
    EXPECT_TRUE(model::find_device_state(id)) << "the wait registers the device";
    model::remove_device(id);
}

}  // namespace
}  // namespace tolvo_sdk::testing
