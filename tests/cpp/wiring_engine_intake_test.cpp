#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wiring/engine_intake.hpp"
#include "log_capture.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::wiring {
namespace {

using namespace std::chrono_literals;
using core::Level;

constexpr auto kNeverAgain = std::chrono::hours(1);

// What the consumer saw, one text per item: "eeg <device> <seq> <channels>" or "rr <device> <first>".
class Seen {
public:
    void add(const PostedAlgoInput& item) {
        std::string text;
        if (const auto* eeg = std::get_if<PostedEegPacket>(&item.input))
            text = "eeg " + item.device_id + " " + std::to_string(eeg->packet.seq_num) + " " +
                   std::to_string(eeg->channels);
        else
            text = "rr " + item.device_id + " " +
                   std::to_string(std::get<PostedRrIntervals>(item.input).rr_intervals_ms.at(0));
        std::lock_guard guard(mutex_);
        texts_.push_back(std::move(text));
    }
    std::vector<std::string> texts() const {
        std::lock_guard guard(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

model::EegRecord packet(std::uint32_t seq) {
    model::EegRecord record;
    record.seq_num = seq;
    record.sample_rate_hz = 256;
    record.eeg_voltages.assign(7, 1.0f);
    return record;
}

// Items numbered 1.. : every tenth an RR report (its first interval is the number), the rest
// EEG packets of one sample (their sequence number is the number).
bool is_rr(std::uint32_t n) {
    return n % 10 == 0;
}
void post_numbered(EngineIntake& intake, std::uint32_t n) {
    if (is_rr(n)) {
        const std::uint32_t rr[] = {n};
        intake.post_rr_intervals("A", rr, 90);
    } else {
        intake.post_eeg_packet("A", packet(n), 7);
    }
}
std::string numbered_text(std::uint32_t n) {
    return (is_rr(n) ? "rr A " : "eeg A ") + std::to_string(n) + (is_rr(n) ? "" : " 7");
}
std::vector<std::string> numbered_texts(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    std::vector<std::string> texts;
    for (const auto& [first, last] : ranges)
        for (auto n = first; n <= last; ++n) texts.push_back(numbered_text(n));
    return texts;
}

// Room for `items` of the numbered EEG packets (an RR report takes less).
IntakeLimits room_for(std::size_t items, std::chrono::milliseconds warning_interval = kNeverAgain) {
    const auto eeg = EngineIntake::footprint(PostedAlgoInput{"A", PostedEegPacket{packet(1), 7}});
    return IntakeLimits{items * eeg, warning_interval};
}

// Holds the consumer at chosen numbers until each is released.
class Gates {
public:
    explicit Gates(std::initializer_list<std::uint32_t> numbers) {
        for (const auto n : numbers) gates_[n];
    }
    void pass(std::uint32_t n) {
        if (const auto found = gates_.find(n); found != gates_.end()) {
            found->second.reached.set();
            found->second.released.wait(2 * testing::kEventTimeout);
        }
    }
    bool reached(std::uint32_t n) { return gates_.at(n).reached.wait(); }
    void release(std::uint32_t n) { gates_.at(n).released.set(); }

private:
    struct Gate {
        testing::Event reached;
        testing::Event released;
    };
    std::map<std::uint32_t, Gate> gates_;
};

std::uint32_t number_of(const PostedAlgoInput& item) {
    if (const auto* eeg = std::get_if<PostedEegPacket>(&item.input)) return eeg->packet.seq_num;
    return std::get<PostedRrIntervals>(item.input).rr_intervals_ms.at(0);
}

// An intake whose consumer stops at the gated numbers.
struct GatedIntake {
    GatedIntake(std::initializer_list<std::uint32_t> gated, IntakeLimits limits)
        : gates(gated),
          intake(
              [this](const PostedAlgoInput& item) {
                  gates.pass(number_of(item));
                  seen.add(item);
              },
              limits) {}
    Seen seen;
    Gates gates;
    EngineIntake intake;
};

std::string drop_warning(int eeg, int rr) {
    return "Algorithm engine fell behind: dropped the " + std::to_string(eeg + rr) +
           " oldest waiting inputs (" + std::to_string(eeg) + " EEG packets, " + std::to_string(rr) +
           " RR interval reports)";
}

std::vector<std::string> drop_warnings(const testing::CaptureSink& logs) {
    return logs.messages(Level::Warn, "tolvo_sdk::algo::engine");
}

TEST(EngineIntake, ItemsFromOneThreadAreConsumedInPostingOrder) {
    Seen seen;
    EngineIntake intake([&](const PostedAlgoInput& item) { seen.add(item); });
    for (std::uint32_t n = 1; n <= 300; ++n) post_numbered(intake, n);
    intake.wait_until_drained();
    EXPECT_EQ(seen.texts(), numbered_texts({{1, 300}}));
}

// Several listeners at once: each one's inputs keep their order, and the consumer never runs
// on two threads at a time.
TEST(EngineIntake, ConcurrentPostersKeepTheirOrderAndOneDrainRunsAtATime) {
    constexpr int kPosters = 4;
    constexpr std::uint32_t kEach = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<std::uint32_t>> seen(kPosters);
    EngineIntake intake([&](const PostedAlgoInput& item) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        seen.at(std::stoul(item.device_id)).push_back(std::get<PostedEegPacket>(item.input).packet.seq_num);
        inside.fetch_sub(1);
    });
    {
        std::vector<std::jthread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&intake, p] {
                for (std::uint32_t seq = 0; seq < kEach; ++seq)
                    intake.post_eeg_packet(std::to_string(p), packet(seq), 7);
            });
    }
    intake.wait_until_drained();
    EXPECT_FALSE(overlapped);
    std::vector<std::uint32_t> in_order(kEach);
    for (std::uint32_t seq = 0; seq < kEach; ++seq) in_order[seq] = seq;
    for (const auto& one : seen) EXPECT_EQ(one, in_order);
}

// The point of the intake: a consumer stuck in a long step holds up no poster, not even once
// the waiting inputs pass the bound; then the oldest go, and the drain says how many.
TEST(EngineIntake, PastTheBoundTheOldestWaitingInputsAreDroppedAndReported) {
    auto& logs = testing::capture_logs();
    GatedIntake gated({1}, room_for(4));
    post_numbered(gated.intake, 1);
    ASSERT_TRUE(gated.gates.reached(1));
    auto posting = std::async(std::launch::async, [&] {
        for (std::uint32_t n = 2; n <= 100; ++n) post_numbered(gated.intake, n);
    });
    ASSERT_EQ(posting.wait_for(2 * testing::kEventTimeout), std::future_status::ready)
        << "posting waited for the consumer";
    gated.gates.release(1);
    gated.intake.wait_until_drained();
    // 2 to 96 went, the RR reports 10 to 90 among them.
    EXPECT_EQ(gated.seen.texts(), numbered_texts({{1, 1}, {97, 100}}));
    EXPECT_TRUE(testing::eventually([&] { return !drop_warnings(logs).empty(); }));
    EXPECT_EQ(drop_warnings(logs), std::vector<std::string>{drop_warning(86, 9)});
}

// Drops while the drain stays busy are summed into one warning per interval; the drain says
// what is left unsaid before it goes idle.
TEST(EngineIntake, DropWarningsComeAtMostOncePerInterval) {
    auto& logs = testing::capture_logs();
    GatedIntake gated({1, 21, 41}, room_for(3));
    post_numbered(gated.intake, 1);
    ASSERT_TRUE(gated.gates.reached(1));
    // Each episode: 19 posts while the consumer is held, of which the last 3 stay; the next
    // gated number comes last, so the drain goes on to it without going idle.
    for (const std::uint32_t gate : {21U, 41U}) {
        for (std::uint32_t n = gate - 19; n <= gate; ++n) post_numbered(gated.intake, n);
        gated.gates.release(gate - 20);
        ASSERT_TRUE(gated.gates.reached(gate));
    }
    for (std::uint32_t n = 42; n <= 60; ++n) post_numbered(gated.intake, n);
    gated.gates.release(41);
    gated.intake.wait_until_drained();
    EXPECT_EQ(gated.seen.texts(), numbered_texts({{1, 1}, {19, 21}, {39, 41}, {58, 60}}));
    // First episode: 2..18 (10 an RR report); then 22..38 and 42..57 (30 and 50 among them).
    EXPECT_TRUE(testing::eventually([&] { return drop_warnings(logs).size() == 2; }));
    EXPECT_EQ(drop_warnings(logs), (std::vector<std::string>{drop_warning(16, 1), drop_warning(31, 2)}));
}

// A consumer that gathers what its inputs yield hands it on at each flush: one after every
// `inputs_per_flush` inputs of a batch and one after its last, all before the inputs count as
// drained.
TEST(EngineIntake, FlushesComeEveryFewInputsAndAtEachBatchEndBeforeTheDrainCounts) {
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(event));
    };
    Gates gates({1});
    IntakeLimits limits;
    limits.inputs_per_flush = 4;
    EngineIntake intake(
        [&](const PostedAlgoInput& item) {
            gates.pass(number_of(item));
            note(std::to_string(number_of(item)));
        },
        [&] { note("flush"); }, limits);
    post_numbered(intake, 1);
    ASSERT_TRUE(gates.reached(1));
    // 2 to 11 wait while 1 is held, and go as one batch.
    for (std::uint32_t n = 2; n <= 11; ++n) post_numbered(intake, n);
    gates.release(1);
    intake.wait_until_drained();
    std::lock_guard guard(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"1", "flush", "2", "3", "4", "5", "flush", "6", "7", "8", "9",
                                                "flush", "10", "11", "flush"}));
}

TEST(EngineIntake, AFailingFlushIsLoggedAndTheDrainGoesOn) {
    auto& logs = testing::capture_logs();
    Seen seen;
    std::atomic<int> flushes{0};
    EngineIntake intake([&](const PostedAlgoInput& item) { seen.add(item); },
                        [&] {
                            if (flushes.fetch_add(1) == 0) throw std::runtime_error("no memory");
                        });
    intake.post_eeg_packet("A", packet(1), 7);
    intake.wait_until_drained();
    intake.post_eeg_packet("A", packet(2), 7);
    intake.wait_until_drained();
    EXPECT_EQ(seen.texts(), (std::vector<std::string>{"eeg A 1 7", "eeg A 2 7"}));
    EXPECT_EQ(flushes.load(), 2);
    EXPECT_EQ(logs.messages(Level::Error, "tolvo_sdk::algo::engine"),
              std::vector<std::string>{"Algorithm results failed: no memory"});
}

TEST(EngineIntake, AFailingItemIsLoggedAndTheNextOnesStillGoIn) {
    auto& logs = testing::capture_logs();
    Seen seen;
    EngineIntake intake([&](const PostedAlgoInput& item) {
        if (std::get<PostedEegPacket>(item.input).packet.seq_num == 2) throw std::runtime_error("no memory");
        seen.add(item);
    });
    for (std::uint32_t i = 1; i <= 3; ++i) intake.post_eeg_packet("A", packet(i), 6);
    intake.wait_until_drained();
    EXPECT_EQ(seen.texts(), (std::vector<std::string>{"eeg A 1 6", "eeg A 3 6"}));
    EXPECT_EQ(logs.messages(Level::Error, "tolvo_sdk::algo::engine"),
              std::vector<std::string>{"Algorithm input for 'A' failed: no memory"});
}

}  // namespace
}  // namespace tolvo_sdk::wiring
