#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "model/message_id.hpp"

namespace tolvo_sdk::model {
namespace {

TEST(MessageIdTest, TakesConsecutiveIds) {
    set_next_message_id_for_tests(41);
    EXPECT_EQ(next_message_id(), 41u);
    EXPECT_EQ(next_message_id(), 42u);
    EXPECT_EQ(next_message_id(), 43u);
}

// Headset reports carry id 0: a request holding it could be answered by any report.
TEST(MessageIdTest, WrapSkipsZero) {
    set_next_message_id_for_tests(0xFFFF'FFFEu);
    EXPECT_EQ(next_message_id(), 0xFFFF'FFFEu);
    EXPECT_EQ(next_message_id(), 0xFFFF'FFFFu);
    EXPECT_EQ(next_message_id(), 1u);
    EXPECT_EQ(next_message_id(), 2u);
}

TEST(MessageIdTest, ConcurrentTakersNeverShareAnIdAcrossTheWrap) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5'000;
    set_next_message_id_for_tests(0xFFFF'FFFFu - kThreads * kPerThread / 2);
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    {
        std::vector<std::jthread> threads;
        for (auto& ids : taken)
            threads.emplace_back([&ids] {
                for (int i = 0; i < kPerThread; ++i) ids.push_back(next_message_id());
            });
    }
    std::vector<std::uint32_t> all;
    for (const auto& ids : taken) all.insert(all.end(), ids.begin(), ids.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), 0);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace tolvo_sdk::model
