#include "model/packet_loss.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvo_sdk::model {
namespace {

struct Case {
    const char* name;
    std::uint32_t step;
    std::vector<std::uint32_t> sequences;
    std::uint64_t received;
    std::uint64_t lost;
};

const std::vector<Case> kCases{
    {"nothing yet", kImuSequenceStep, {}, 0, 0},
    {"first packet, any number", kEegSequenceStep, {123456}, 1, 0},
    {"in order", kImuSequenceStep, {1, 2, 3, 4}, 4, 0},
    {"one gap", kImuSequenceStep, {1, 2, 3, 5}, 4, 1},
    {"eeg in steps of 32", kEegSequenceStep, {0, 32, 64, 96}, 4, 0},
    {"eeg gap of two packets", kEegSequenceStep, {0, 32, 64, 160}, 4, 2},
    {"eeg gap rounds down", kEegSequenceStep, {0, 96}, 2, 2},
    {"eeg gaps add up", kEegSequenceStep, {0, 64, 160}, 3, 3},
    {"repeat restarts", kImuSequenceStep, {10, 11, 11}, 1, 0},
    {"backward jump restarts", kPpgSequenceStep, {10, 11, 13, 5}, 1, 0},
    {"counting goes on after a restart", kPpgSequenceStep, {10, 12, 3, 4, 6}, 3, 1},
    {"eeg jump under one step restarts", kEegSequenceStep, {0, 32, 48}, 1, 0},
    {"eeg same number restarts", kEegSequenceStep, {0, 0}, 1, 0},
    {"wrap from the top is in order", kImuSequenceStep, {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 4, 0},
    {"gap across the wrap", kImuSequenceStep, {0xFFFFFFFFu, 5}, 2, 5},
    {"eeg wrap in step", kEegSequenceStep, {0xFFFFFFE0u, 0}, 2, 0},
};

TEST(PacketLossCounter, CountsReceivedAndLostPackets) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PacketLossCounter counter(c.step);
        for (const auto sequence : c.sequences) counter.record_sequence(sequence);
        const auto stats = counter.loss_stats();
        EXPECT_EQ(stats.total_received, c.received);
        EXPECT_EQ(stats.total_lost, c.lost);
        const double expected_rate =
            c.received == 0 ? 0.0 : static_cast<double>(c.lost) / static_cast<double>(c.received + c.lost);
        EXPECT_DOUBLE_EQ(stats.loss_rate, expected_rate);
    }
}

TEST(PacketLossCounter, LossRateIsLostOverAllPackets) {
    PacketLossCounter imu(kImuSequenceStep);
    for (const std::uint32_t s : {1u, 2u, 3u, 5u}) imu.record_sequence(s);
    EXPECT_DOUBLE_EQ(imu.loss_stats().loss_rate, 0.2);

    PacketLossCounter eeg(kEegSequenceStep);
    for (const std::uint32_t s : {0u, 32u, 64u, 160u}) eeg.record_sequence(s);
    EXPECT_DOUBLE_EQ(eeg.loss_stats().loss_rate, 2.0 / 6.0);
}

TEST(PacketLossCounter, ResetMakesTheNextPacketTheFirstAndKeepsTheStep) {
    PacketLossCounter counter(kEegSequenceStep);
    for (const std::uint32_t s : {0u, 32u, 128u}) counter.record_sequence(s);
    ASSERT_EQ(counter.loss_stats().total_lost, 2u);
    counter.reset();
    const auto cleared = counter.loss_stats();
    EXPECT_EQ(cleared.total_received, 0u);
    EXPECT_EQ(cleared.total_lost, 0u);
    EXPECT_EQ(cleared.loss_rate, 0.0);

    // Far below the last number: without the reset this would be a gap or a restart.
    counter.record_sequence(7);
    counter.record_sequence(7 + 32);
    counter.record_sequence(7 + 3 * 32);
    const auto after = counter.loss_stats();
    EXPECT_EQ(after.total_received, 3u);
    EXPECT_EQ(after.total_lost, 1u);
    EXPECT_EQ(counter.step(), kEegSequenceStep);
}

TEST(PacketLossCounter, RejectsAZeroStep) {
    EXPECT_THROW(PacketLossCounter(0), std::invalid_argument);
}

// One listener records while another thread takes snapshots, as Python does.
TEST(PacketLossCounter, SnapshotsDuringUpdatesSeeWholeValues) {
    constexpr std::uint32_t kPackets = 200000;
    PacketLossCounter counter(kImuSequenceStep);
    std::atomic<bool> done{false};
    std::thread listener([&] {
        for (std::uint32_t s = 0; s < kPackets; s += (s % 10 == 9) ? 2 : 1) counter.record_sequence(s);
        done = true;
    });
    std::uint64_t last_received = 0;
    bool monotonic = true;
    while (!done) {
        const auto stats = counter.loss_stats();
        if (stats.total_received < last_received) monotonic = false;
        last_received = stats.total_received;
    }
    listener.join();
    EXPECT_TRUE(monotonic);
    const auto stats = counter.loss_stats();
    EXPECT_EQ(stats.total_received + stats.total_lost, kPackets);
}

}  // namespace
}  // namespace tolvo_sdk::model
