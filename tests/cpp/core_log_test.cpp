#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "log_capture.hpp"

namespace tolvo_sdk::core {
namespace {

using tolvo_sdk::testing::capture_logs;

constinit Logger test_log{"tolvo_sdk::core::test"};

// Some tests install a sink that refers to their own stack; leave a harmless one behind.
class Log : public ::testing::Test {
protected:
    void TearDown() override { capture_logs(); }
};

// A sink that, like the Python bridge, needs a process-wide "interpreter lock" per record.
class GilSink : public LogSink {
public:
    explicit GilSink(std::mutex& gil, Level max = Level::Debug) : gil_(gil), max_(max) {}
    Level max_level(std::string_view) override {
        std::lock_guard guard(gil_);
        ++level_queries;
        return max_;
    }
    void write(Level, std::string_view, std::string_view message) override {
        std::lock_guard guard(gil_);
        written.emplace_back(message);
    }
    std::vector<std::string> written;
    int level_queries = 0;

private:
    std::mutex& gil_;
    Level max_;
};

TEST_F(Log, RecordReachesSinkWithTargetAndLevel) {
    auto& sink = capture_logs();
    test_log.info("value {}", 7);
    test_log.debug("detail");
    auto records = sink.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, "tolvo_sdk::core::test");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].message, "value 7");
    EXPECT_EQ(records[1].level, Level::Debug);
}

TEST_F(Log, LevelIsAskedOnceAndDisabledRecordsAreDropped) {
    std::mutex gil;
    auto owned = std::make_unique<GilSink>(gil, Level::Warn);
    auto& sink = *owned;
    replace_log_sink_for_tests(std::move(owned));
    for (int i = 0; i < 10; ++i) test_log.info("dropped {}", i);
    test_log.warn("kept");
    test_log.error("kept too");
    EXPECT_EQ(sink.level_queries, 1);
    EXPECT_EQ(sink.written, (std::vector<std::string>{"kept", "kept too"}));
}

TEST_F(Log, RecordsUnderTrackedLockArriveAfterReleaseInOrder) {
    auto& sink = capture_logs();
    Mutex outer;
    SharedMutex inner;
    {
        std::lock_guard a(outer);
        test_log.info("one");
        {
            std::shared_lock b(inner);
            test_log.info("two");
        }
        EXPECT_TRUE(sink.records().empty()) << "flushed while a tracked lock was still held";
        test_log.info("three");
    }
    EXPECT_EQ(sink.messages(Level::Info), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(tracked_locks_held(), 0);
}

TEST_F(Log, BufferedRecordOfUnresolvedTargetHonoursLevelAtFlush) {
    std::mutex gil;
    auto owned = std::make_unique<GilSink>(gil, Level::Info);
    auto& sink = *owned;
    replace_log_sink_for_tests(std::move(owned));
    Mutex lock;
    {
        std::lock_guard guard(lock);
        test_log.debug("too verbose");
        test_log.info("wanted");
    }
    EXPECT_EQ(sink.written, std::vector<std::string>{"wanted"});
}

// An attachment that counts how many of its kind are alive.
class CountedAttachment : public LogAttachment {
public:
    explicit CountedAttachment(int tag) : tag(tag) { ++alive; }
    ~CountedAttachment() override { --alive; }
    const int tag;
    static inline int alive = 0;
};

// Keeps each record's text and the tag of what it carried (-1: nothing).
class AttachmentSink : public LogSink {
public:
    Level max_level(std::string_view) override { return Level::Info; }
    void write(Level, std::string_view, std::string_view message) override {
        written.emplace_back(message, -1);
    }
    void write_attached(Level, std::string_view, std::string_view message,
                        std::unique_ptr<LogAttachment> attachment) override {
        const auto* counted = dynamic_cast<const CountedAttachment*>(attachment.get());
        written.emplace_back(message, counted != nullptr ? counted->tag : -2);
    }
    std::vector<std::pair<std::string, int>> written;
};

TEST_F(Log, AnAttachmentTravelsWithItsRecordAndIsDroppedWithIt) {
    auto owned = std::make_unique<AttachmentSink>();
    auto& sink = *owned;
    replace_log_sink_for_tests(std::move(owned));
    Mutex lock;
    {
        std::lock_guard guard(lock);
        test_log.write(Level::Error, "held back", std::make_unique<CountedAttachment>(1));
        test_log.info("plain");
        EXPECT_EQ(CountedAttachment::alive, 1) << "the held-back record lost what it carries";
    }
    test_log.write(Level::Error, "at once", std::make_unique<CountedAttachment>(2));
    test_log.write(Level::Debug, "disabled", std::make_unique<CountedAttachment>(3));
    EXPECT_EQ(sink.written,
              (std::vector<std::pair<std::string, int>>{{"held back", 1}, {"plain", -1}, {"at once", 2}}));
    EXPECT_EQ(CountedAttachment::alive, 0);
}

TEST_F(Log, ASinkThatCannotShowAttachmentsWritesTheTextAlone) {
    auto& sink = capture_logs();
    test_log.write(Level::Error, "carried", std::make_unique<CountedAttachment>(4));
    EXPECT_EQ(sink.messages(Level::Error), std::vector<std::string>{"carried"});
    EXPECT_EQ(CountedAttachment::alive, 0);
}

// One thread holds the "interpreter lock" and waits for a tracked lock; another holds
// that tracked lock and logs. Buffering keeps the second from waiting for the first.
TEST_F(Log, NoDeadlockBetweenInterpreterLockAndTrackedLock) {
    std::mutex gil;
    replace_log_sink_for_tests(std::make_unique<GilSink>(gil));
    Mutex tracked;
    std::promise<void> tracked_taken;
    std::promise<void> gil_taken;

    std::thread logger([&] {
        std::lock_guard guard(tracked);
        tracked_taken.set_value();
        gil_taken.get_future().wait();
        test_log.info("logged under the tracked lock");
    });
    std::thread python([&] {
        tracked_taken.get_future().wait();
        std::lock_guard g(gil);
        gil_taken.set_value();
        std::lock_guard t(tracked);  // waits while holding the "interpreter lock"
    });

    auto joined = std::async(std::launch::async, [&] {
        logger.join();
        python.join();
    });
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlock";
}

}  // namespace
}  // namespace tolvo_sdk::core
