// The stream task that the BLE listeners run on: items in order, one at a time, and a
// report of what a slow handler made the stream drop.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "runtime_test_support.hpp"
#include "stream_task.hpp"

namespace qv_ble_core {
namespace {

using tolvo_sdk::core::BroadcastChannel;
using tolvo_sdk::testing::Event;

struct Seen {
    std::mutex mutex;
    std::vector<int> items;
    std::vector<std::uint64_t> lost;
    Event ended;
};

TEST(StreamTask, ASlowHandlerHearsHowManyItemsItMissedAndGoesOnWithTheRest) {
    constexpr std::size_t kCapacity = 8;
    BroadcastChannel<int> channel(kCapacity);
    auto seen = std::make_shared<Seen>();
    Event first_taken;
    Event go_on;
    StreamTask<int>::start(
        channel.subscribe(),
        [&, seen](int item, std::function<void()> next) {
            if (item == 0) {
                first_taken.set();
                go_on.wait();
            }
            std::lock_guard guard(seen->mutex);
            seen->items.push_back(item);
            next();
        },
        [seen] { seen->ended.set(); },
        [seen](std::uint64_t lost) {
            std::lock_guard guard(seen->mutex);
            seen->lost.push_back(lost);
        });

    ASSERT_TRUE(channel.send(0).ok());
    ASSERT_TRUE(first_taken.wait());
    // While item 0 is being handled, 20 more arrive: the stream keeps only the newest 8.
    for (int item = 1; item <= 20; ++item) ASSERT_TRUE(channel.send(item).ok());
    go_on.set();
    channel.close();
    ASSERT_TRUE(seen->ended.wait());

    std::lock_guard guard(seen->mutex);
    EXPECT_EQ(seen->lost, (std::vector<std::uint64_t>{12}));
    EXPECT_EQ(seen->items, (std::vector<int>{0, 13, 14, 15, 16, 17, 18, 19, 20}));
}

}  // namespace
}  // namespace qv_ble_core
