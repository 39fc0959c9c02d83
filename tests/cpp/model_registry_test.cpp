/*
 * Tests the process-wide device registry. `receive_chunk` creates a device's state on first use,
 * and that device's single message listener parses the frames and hands EEG records to the
 * algorithm sink in arrival order. The tests check one state per id under concurrency, listeners
 * of different devices running in parallel on the runtime that registered them, removal and
 * re-creation, which accessors register a device and which never do, stored names and OTA replies,
 * and write functions kept apart from the registry. Most checks count exact log records under the
 * device target, so those message texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "model/callback_slots.hpp"
#include "model/device.hpp"
#include "model/send_and_wait.hpp"
#include "model_registry_test_support.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::model {
namespace {

using core::Level;
using testing::eeg_reply;
using testing::EegSinkRecorder;
using testing::eventually;
using testing::reply_frame;

// Log target under whose Info and Debug records the tests count device states built and listeners
// started, aborted and ended.
constexpr std::string_view kDeviceTarget = "tolvo_sdk::model::device";

// Counts whole-message equality, not substrings, so "…for: race-1" is never counted for a search
// of "…for: race-10" or the reverse.
std::size_t count_of(const std::vector<std::string>& messages, const std::string& wanted) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}

// Every test registers ids of its own (the registry lives for the whole process) and
// removes them at its end, waiting for their listeners to finish: no listener of one test
// outlives it into the next or into the process's exit.
class ModelRegistry : public ::testing::Test {
protected:
    // The static counter is shared by every test of the fixture, so ids never repeat within the
    // process even though the registry outlives each test: the first call with "race" gives
    // "race-0", the next call of any test gives a stem with "-1".
    std::string unique_id(std::string_view stem) {
        static std::atomic<int> counter{0};
        return tracked(std::string(stem) + "-" + std::to_string(counter++));
    }
    // Used directly where the id must keep its exact text, such as the empty id.
    std::string tracked(std::string id) {
        ids_.push_back(id);
        return id;
    }

    // Removes every id before waiting on any of them. It then waits until each id's "stream ended"
    // count reaches its "created" count; ">=" covers an id built twice, as in
    // ARemovedDeviceComesBackFresh, and an id never built, whose created count is zero.
    void TearDown() override {
        for (const auto& id : ids_) remove_device(id);
        for (const auto& id : ids_) {
            const auto created = count_of(logs.messages(Level::Info, kDeviceTarget),
                                          "Created new device state and parser for: " + id);
            EXPECT_TRUE(eventually([&] {
                return count_of(logs.messages(Level::Debug, kDeviceTarget),
                                "Message stream ended for device: " + id) >= created;
            })) << id;
        }
    }

    // The capture sink is process-wide, so records of earlier tests may still be in it; tests that
    // need exact sequences clear it or filter by id.
    testing::CaptureSink& logs = testing::capture_logs();

private:
    // Every id handed out by this test, in creation order.
    std::vector<std::string> ids_;
};

// 32 threads, released together by the latch, race to be the first to use one id. The test expects
// one shared state, one creation record, one listener start and one parser header record, and
// every sequence number delivered.
TEST_F(ModelRegistry, ConcurrentFirstUseBuildsOneDeviceAndLosesNoChunk) {
    EegSinkRecorder sink;
    const auto id = unique_id("race");
    constexpr std::uint32_t kThreads = 32;
    // Set before any feeding so the recorder's event fires at the 32nd packet.
    sink.expect(id, kThreads);

    std::vector<std::shared_ptr<DeviceState>> states(kThreads);
    std::latch start(kThreads);
    {
        // The jthreads live in an inner scope and are joined at its end, so `states` is fully
        // written before it is compared.
        std::vector<std::jthread> threads;
        for (std::uint32_t i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // The frame is built before the latch, so the only contended work is
                // `receive_chunk`. Sequence numbers are 0, one step, two steps and so on, each
                // distinct.
                const auto frame = reply_frame(eeg_reply(i * kEegSequenceStep));
                start.arrive_and_wait();
                receive_chunk(id, frame);
                states[i] = find_device_state(id);
            });
    }

    ASSERT_TRUE(sink.wait_for(id));
    for (const auto& state : states) EXPECT_EQ(state, states.front());
    auto seen = sink.sequence_numbers(id);
    // Sorted because the order among racing threads is not fixed; only the set of numbers is
    // compared.
    std::sort(seen.begin(), seen.end());
    std::vector<std::uint32_t> sent(kThreads);
    for (std::uint32_t i = 0; i < kThreads; ++i) sent[i] = i * kEegSequenceStep;
    EXPECT_EQ(seen, sent);
    const auto info = logs.messages(Level::Info, kDeviceTarget);
    EXPECT_EQ(count_of(info, "Created new device state and parser for: " + id), 1u);
    const auto debug = logs.messages(Level::Debug, kDeviceTarget);
    EXPECT_EQ(count_of(debug, "Message listener started for device: " + id), 1u);
    EXPECT_EQ(count_of(logs.messages(Level::Debug, "tolvo_sdk::proto::msg_parser"),
                       "ParserType: Tolvo, Project ID: 0x20, Header version: 2, "
                       "header_prefix: [56, 4d, 42, 4c, 2, 20, 1]"),
              1u);
}

// 200 frames are joined and cut into 97-byte pieces, so one chunk can hold several frames and a
// frame can span chunks; the listener must rebuild them in order.
TEST_F(ModelRegistry, ListenerHandlesOneDevicesMessagesInArrivalOrder) {
    EegSinkRecorder sink;
    const auto id = unique_id("order");
    constexpr std::uint32_t kPackets = 200;
    sink.expect(id, kPackets);
    // Several frames per chunk and frames split across chunks.
    std::vector<std::uint8_t> stream;
    for (std::uint32_t i = 0; i < kPackets; ++i) {
        const auto frame = reply_frame(eeg_reply(i * kEegSequenceStep));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The last piece takes what is left: `min(97, size - at)`, so a 1000-byte stream would end
    // with a 30-byte piece starting at 970.
    for (std::size_t at = 0; at < stream.size(); at += 97)
        receive_chunk(id, std::span(stream).subspan(at, std::min<std::size_t>(97, stream.size() - at)));

    ASSERT_TRUE(sink.wait_for(id));
    std::vector<std::uint32_t> expected(kPackets);
    for (std::uint32_t i = 0; i < kPackets; ++i) expected[i] = i * kEegSequenceStep;
    // Not sorted here: the exact arrival order is required.
    EXPECT_EQ(sink.sequence_numbers(id), expected);
    // Consecutive numbers one step apart count as 200 received and none lost.
    const auto stats = eeg_loss_counter(id)->loss_stats();
    EXPECT_EQ(stats.total_received, kPackets);
    EXPECT_EQ(stats.total_lost, 0u);
}

// A thread that feeds a burst inside a reply batch wakes the listener when the batch runs its
// wake-ups, or when the scope closes without running them; no message is lost either way.
TEST_F(ModelRegistry, ListenerWokenByAReplyBatchHandlesTheWholeBurst) {
    // Runs the scenario twice: once with the batch's deferred work and wake-ups run inside the
    // scope, once with the scope simply closed.
    for (const bool run_explicitly : {true, false}) {
        SCOPED_TRACE(run_explicitly ? "run_deferred" : "scope closed");
        EegSinkRecorder sink;
        const auto id = unique_id("batch");
        constexpr std::uint32_t kPackets = 5;
        sink.expect(id, kPackets);
        // Registers the device before the batch, so its listener exists before the burst arrives.
        get_or_create_device_state(id);
        {
            ReplyBatchScope batch;
            for (std::uint32_t i = 0; i < kPackets; ++i)
                receive_chunk(id, reply_frame(eeg_reply(i * kEegSequenceStep)));
            // Inside the batch the listener has not been woken, so nothing has reached the sink
            // yet.
            EXPECT_TRUE(sink.packets(id).empty());
            if (run_explicitly) {
                batch.run_deferred();
                batch.run_wake_ups();
            }
        }
        ASSERT_TRUE(sink.wait_for(id));
        std::vector<std::uint32_t> expected(kPackets);
        for (std::uint32_t i = 0; i < kPackets; ++i) expected[i] = i * kEegSequenceStep;
        EXPECT_EQ(sink.sequence_numbers(id), expected);
    }
}

// The sink blocks the slow device's record until the fast device's record is handled. If both
// listeners shared one thread, the fast record would never be handled and the slow wait would time
// out.
TEST_F(ModelRegistry, ListenersOfDifferentDevicesRunInParallel) {
    const auto slow = unique_id("slow");
    const auto fast = unique_id("fast");
    testing::Event fast_handled;
    std::atomic<bool> slow_saw_fast{false};
    wiring::set_eeg_algorithm_sink([&](const std::string& id, const EegRecord&, std::size_t) {
        // The slow device's listener waits for the fast one: only parallel listeners finish.
        if (id == slow) slow_saw_fast = fast_handled.wait();
        if (id == fast) fast_handled.set();
    });

    receive_chunk(slow, reply_frame(eeg_reply(0)));
    receive_chunk(fast, reply_frame(eeg_reply(0)));
    EXPECT_TRUE(fast_handled.wait());
    EXPECT_TRUE(eventually([&] { return slow_saw_fast.load(); }));
    // Resets the global sink so later packets never call into this test's dead locals.
    wiring::set_eeg_algorithm_sink(nullptr);
}

// A listener's run delivers the callbacks it queued on its own thread once it ends, unless
// it first goes on to work that may wait: here the second packet's algorithm step waits for
// the first packet's callback, which only another thread can deliver meanwhile.
TEST_F(ModelRegistry, CallbacksAListenerQueuedNeverWaitForItsBlockedAlgorithmStep) {
    const auto id = unique_id("lined-up");
    testing::Event warmed_up;
    testing::Event first_delivered;
    testing::Event second_delivered;
    testing::Event second_handled;
    std::atomic<bool> second_saw_first{false};
    // Declared after what the callbacks touch, so they are gone first however the test ends.
    struct RemoveCallbacks {
        ~RemoveCallbacks() {
            wiring::set_eeg_algorithm_sink(nullptr);
            callback_slots().eeg.clear();
        }
    } remove_callbacks;
    // The EEG callback slot is global, so the handler ignores other devices' records.
    callback_slots().eeg.set([&](const std::string& device, EegRecord record) {
        if (device != id) return;
        // Each packet sets one event, as its last touch of this test's state.
        if (record.seq_num == 0)
            first_delivered.set();
        else if (record.seq_num == kEegSequenceStep)
            second_delivered.set();
        else
            warmed_up.set();
    });
    // The dispatcher's worker starts with the first packet; from then on the listener
    // delivers on its own thread.
    receive_chunk(id, reply_frame(eeg_reply(100 * kEegSequenceStep)));
    // Waits for the warm-up packet's callback before installing the blocking sink, so that packet
    // never meets it.
    ASSERT_TRUE(warmed_up.wait());
    wiring::set_eeg_algorithm_sink([&](const std::string& device, const EegRecord& record, std::size_t) {
        // Packet 0 passes straight through. The second packet's step blocks until packet 0's
        // callback is delivered, which cannot happen if the listener holds that callback until its
        // run ends.
        if (device != id || record.seq_num == 0) return;
        second_saw_first = first_delivered.wait();
        second_handled.set();
    });

    // One chunk: both packets reach the listener's run together.
    auto chunk = reply_frame(eeg_reply(0));
    const auto second = reply_frame(eeg_reply(kEegSequenceStep));
    chunk.insert(chunk.end(), second.begin(), second.end());
    receive_chunk(id, chunk);

    // Gives room for the sink's own wait on `first_delivered`, so a failure shows up in
    // `second_saw_first` rather than only as a timeout here.
    EXPECT_TRUE(second_handled.wait(2 * testing::kEventTimeout));
    EXPECT_TRUE(second_saw_first.load());
    // Nothing of this test runs after it.
    EXPECT_TRUE(second_delivered.wait());
}

// A device's listener runs on the runtime that was current when its state was created, else on the
// shared runtime. The recorder captures `Runtime::current()` for each packet to check this.
TEST_F(ModelRegistry, ListenerRunsOnTheCallersRuntimeElseOnTheSharedOne) {
    EegSinkRecorder sink;
    const auto plain = unique_id("plain-thread");
    const auto on_runtime = unique_id("on-runtime");
    sink.expect(plain, 1);
    sink.expect(on_runtime, 1);
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 1, .thread_name = "regtest"});

    // Joining makes the state exist before any chunk is fed; a plain thread has no current
    // runtime.
    std::jthread([&] { get_or_create_device_state(plain); }).join();
    runtime.spawn_blocking([&] { get_or_create_device_state(on_runtime); }).wait();
    receive_chunk(plain, reply_frame(eeg_reply(0)));
    receive_chunk(on_runtime, reply_frame(eeg_reply(0)));

    ASSERT_TRUE(sink.wait_for(plain));
    ASSERT_TRUE(sink.wait_for(on_runtime));
    EXPECT_EQ(sink.packets(plain).at(0).runtime, &qv_ble_core::runtime::shared_runtime());
    EXPECT_EQ(sink.packets(on_runtime).at(0).runtime, &runtime);
    // Its listener must end before the runtime that runs it goes.
    remove_device(on_runtime);
}

// An idle device's listener waits without a thread: registering many starts none.
TEST_F(ModelRegistry, IdleDevicesCostNoThread) {
    // Registers 200 devices, each from a fresh plain thread so their listeners go to the shared
    // runtime. The blocking thread count may grow by at most 2.
    auto& shared = qv_ble_core::runtime::shared_runtime();
    const auto before = shared.blocking_thread_count();
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(unique_id("idle-" + std::to_string(i)));
        std::jthread([&] { get_or_create_device_state(ids.back()); }).join();
    }
    EXPECT_LE(shared.blocking_thread_count(), before + 2);
    // Removed here, and again by TearDown, which must accept ids that are already gone.
    for (const auto& id : ids) remove_device(id);
}

TEST_F(ModelRegistry, RemovingARegisteredDeviceLogsTheAbortAndEndsItsListener) {
    const auto id = unique_id("removed");
    get_or_create_device_state(id);
    // Cleared after creation, so only the removal's records and the listener's own are left.
    logs.clear();

    remove_device(id);

    EXPECT_EQ(find_device_state(id), nullptr);
    EXPECT_EQ(get_request_handler(id), nullptr);
    const std::vector<std::string> expected{"Removing device: " + id,
                                            "Aborted message listener for device: " + id,
                                            "Device removed (state + parser): " + id};
    // The listener's own records may come in between, from its thread.
    std::vector<std::string> removal;
    // Drops the listener's "Message …" records, which come from its own thread at any point,
    // leaving the three removal records in order.
    for (const auto& record : logs.records())
        if (record.target == kDeviceTarget && !record.message.starts_with("Message "))
            removal.push_back(record.message);
    EXPECT_EQ(removal, expected);
    // Waits until the listener's end is logged exactly once.
    EXPECT_TRUE(eventually([&] {
        return count_of(logs.messages(Level::Debug, kDeviceTarget),
                        "Message stream ended for device: " + id) == 1;
    }));
    const auto debug = logs.messages(Level::Debug, kDeviceTarget);
    // If the closed record were missing, `closed` would equal `end()` and fail the `EXPECT_LT`
    // against a found `ended`.
    const auto closed = std::find(debug.begin(), debug.end(),
                                  "Message channel closed for device " + id + " (device removed)");
    const auto ended = std::find(debug.begin(), debug.end(), "Message stream ended for device: " + id);
    EXPECT_LT(closed, ended);
}

// A never-registered id has no listener, so no "Aborted" record comes between the two Info
// records.
TEST_F(ModelRegistry, RemovingAnUnknownDeviceLogsOnlyTheTwoInfoRecords) {
    const auto id = unique_id("never-registered");
    remove_device(id);
    const std::vector<std::string> expected{"Removing device: " + id,
                                            "Device removed (state + parser): " + id};
    std::vector<std::string> seen;
    for (const auto& record : logs.records())
        if (record.target == kDeviceTarget) seen.push_back(record.message);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(find_device_state(id), nullptr);
}

// The old state is given a name, one EEG sequence number and an OTA reply. After removal, a fresh
// chunk builds a new state with a new handler, no name, no OTA reply and a new counter. The old
// counter keeps its single count.
TEST_F(ModelRegistry, ARemovedDeviceComesBackFresh) {
    EegSinkRecorder sink;
    const auto id = unique_id("reborn");
    store_device_name(id, "TL1B-OLD");
    // `eeg_loss_counter` registers the device, as CreatingAccessorsRegisterTheDevice shows, so
    // `find_device_state` returns it.
    eeg_loss_counter(id)->record_sequence(0);
    const auto old_state = find_device_state(id);
    old_state->store_ota_response({});

    remove_device(id);
    sink.expect(id, 1);
    receive_chunk(id, reply_frame(eeg_reply(64)));
    ASSERT_TRUE(sink.wait_for(id));

    const auto state = find_device_state(id);
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state, old_state);
    EXPECT_NE(state->request_handler(), old_state->request_handler());
    EXPECT_EQ(device_name(id), std::nullopt);
    EXPECT_EQ(latest_ota_response(id), std::nullopt);
    EXPECT_EQ(state->eeg_loss()->loss_stats().total_received, 1u);
    // The old counter saw nothing of the new packets.
    EXPECT_EQ(old_state->eeg_loss()->loss_stats().total_received, 1u);
}

// None of these calls registers the id. `store_device_name` with empty text does not either,
// unlike "TL-9" in the next test. `device_short_name("ab")` derives "AB" from the id alone.
TEST_F(ModelRegistry, AccessorsThatNeverCreateLeaveUnknownIdsUnregistered) {
    const auto id = unique_id("ab");
    EXPECT_EQ(get_request_handler(id), nullptr);
    EXPECT_EQ(device_name(id), std::nullopt);
    EXPECT_EQ(latest_ota_response(id), std::nullopt);
    EXPECT_EQ(take_ota_response(id), std::nullopt);
    clear_ota_response(id);
    store_device_name(id, "");
    EXPECT_EQ(device_short_name("ab"), "AB");
    EXPECT_EQ(find_device_state(id), nullptr);
    EXPECT_EQ(find_device_state("ab"), nullptr);
}

// Each creating accessor must leave a registered state whose handler is the one
// `get_request_handler` returns. The EEG loss step is 32 and the IMU and PPG steps are 1.
TEST_F(ModelRegistry, CreatingAccessorsRegisterTheDevice) {
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> creators{
        {"store_device_name", [](const std::string& id) { store_device_name(id, "TL-9"); }},
        {"eeg_loss_counter", [](const std::string& id) { eeg_loss_counter(id); }},
        {"imu_loss_counter", [](const std::string& id) { imu_loss_counter(id); }},
        {"ppg_loss_counter", [](const std::string& id) { ppg_loss_counter(id); }},
        {"get_or_create_device_state", [](const std::string& id) { get_or_create_device_state(id); }},
    };
    for (const auto& [name, create] : creators) {
        const auto id = unique_id(name);
        create(id);
        const auto state = find_device_state(id);
        ASSERT_NE(state, nullptr) << name;
        EXPECT_EQ(get_request_handler(id), state->request_handler()) << name;
        EXPECT_EQ(state->eeg_loss()->step(), 32u);
        EXPECT_EQ(state->imu_loss()->step(), 1u);
        EXPECT_EQ(state->ppg_loss()->step(), 1u);
    }
}

// `tracked` keeps the id exactly empty, with no counter suffix. The second call must find the same
// state, not build another.
TEST_F(ModelRegistry, TheEmptyTextIsAValidDeviceId) {
    const auto empty = tracked("");
    const auto state = get_or_create_device_state(empty);
    EXPECT_EQ(find_device_state(empty), state);
    EXPECT_EQ(get_or_create_device_state(empty), state);
}

TEST_F(ModelRegistry, DeviceNamesAreStoredPerDeviceAndReplaced) {
    const auto id = unique_id("AA:BB:CC:DD:EE:FF");
    // With no name stored, the short name is the id's last five characters upper-cased: for
    // "AA:BB:CC:DD:EE:FF-12" that gives "FF-12".
    EXPECT_EQ(device_short_name(id), id.substr(id.size() - 5));
    store_device_name(id, "TL1b-3a5f8");
    EXPECT_EQ(device_name(id), "TL1b-3a5f8");
    EXPECT_EQ(device_short_name(id), "3A5F8");
    // An empty name is ignored and the earlier name stays.
    store_device_name(id, "");
    EXPECT_EQ(device_name(id), "TL1b-3a5f8");
    // A name outside the family is shown whole.
    store_device_name(id, "Other-Name");
    EXPECT_EQ(device_short_name(id), "Other-Name");
}

// `latest_ota_response` reads without consuming, `take_ota_response` consumes, and
// `clear_ota_response` empties the slot without returning it.
TEST_F(ModelRegistry, OtaReplyIsReadTakenAndCleared) {
    const auto id = unique_id("ota");
    const auto state = get_or_create_device_state(id);
    proto::tolvo::OtaResp reply;
    reply.state = proto::tolvo::OtaState::Downloading;
    reply.offset = 4096;
    state->store_ota_response(reply);

    EXPECT_EQ(latest_ota_response(id), reply);
    EXPECT_EQ(latest_ota_response(id), reply);
    EXPECT_EQ(take_ota_response(id), reply);
    EXPECT_EQ(latest_ota_response(id), std::nullopt);
    state->store_ota_response(reply);
    clear_ota_response(id);
    EXPECT_EQ(take_ota_response(id), std::nullopt);
}

// Write functions live in their own table: setting one registers no device state, and a second set
// replaces the first.
TEST_F(ModelRegistry, WriteFunctionsAreIndependentOfTheRegistry) {
    const auto id = unique_id("writer");
    std::vector<std::string> calls;
    auto make = [&](std::string tag) {
        return std::make_shared<const WriteFunction>(
            [&calls, tag](const std::string& device, std::span<const std::uint8_t> chunk) {
                calls.push_back(tag + ":" + device + ":" + std::to_string(chunk.size()));
            });
    };
    EXPECT_EQ(find_device_write_function(id), nullptr);
    set_device_write_function(id, make("first"));
    EXPECT_EQ(find_device_state(id), nullptr);
    set_device_write_function(id, make("second"));
    const std::uint8_t bytes[3] = {1, 2, 3};
    (*find_device_write_function(id))(id, bytes);
    EXPECT_EQ(calls, std::vector<std::string>{"second:" + id + ":3"});

    // A write function may remove itself while it runs.
    set_device_write_function(id, std::make_shared<const WriteFunction>(
                                      [](const std::string& device, std::span<const std::uint8_t>) {
                                          // Removes its own table entry while running; afterwards
                                          // the lookup must return null.
                                          remove_device_write_function(device);
                                      }));
    (*find_device_write_function(id))(id, bytes);
    EXPECT_EQ(find_device_write_function(id), nullptr);
    // A second removal of an already removed id must be accepted.
    remove_device_write_function(id);
}

}  // namespace
}  // namespace tolvo_sdk::model
