#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "log_capture.hpp"
#include "wiring/callback_delivery.hpp"
#include "model/callback_slots.hpp"
#include "runtime_test_support.hpp"
#include "wiring/callback_dispatcher.hpp"

namespace tolvo_sdk::wiring {

using namespace model;
namespace {

using testing::Event;

// Thread-safe list of what callbacks received.
template <typename T>
class Received {
public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// True once every job queued on `kind` before the call has run.
bool drained(wiring::CallbackKind kind) {
    Event reached;
    wiring::dispatch(kind, [&] { reached.set(); });
    return reached.wait();
}

EegRecord eeg_numbered(std::uint32_t seq_num) {
    EegRecord record;
    record.seq_num = seq_num;
    record.eeg_voltages = {1, 2, 3, 4, 5, 6, 7};
    return record;
}

ImuRecord imu_numbered(std::uint32_t seq_num) {
    ImuRecord record;
    record.seq_num = seq_num;
    return record;
}

PpgRecord ppg_numbered(std::uint32_t seq_num) {
    PpgRecord record;
    record.seq_num = seq_num;
    return record;
}

// The slots are process-wide: each test leaves them empty.
class CallbackDelivery : public ::testing::Test {
protected:
    testing::CaptureSink& sink = testing::capture_logs();

    void TearDown() override {
        auto& slots = callback_slots();
        slots.eeg.clear();
        slots.imu.clear();
        slots.ppg.clear();
        slots.host_event.clear();
        slots.audio_event.clear();
        slots.device_event.clear();
        slots.global_write.clear();
    }
};

TEST_F(CallbackDelivery, RecordsReachTheirKindsCallablesInOrder) {
    Received<std::pair<std::string, std::uint32_t>> eeg;
    Received<std::pair<std::string, std::uint32_t>> imu;
    Received<std::pair<std::string, std::uint32_t>> ppg;
    callback_slots().eeg.set([&](const std::string& id, EegRecord r) { eeg.add({id, r.seq_num}); });
    callback_slots().imu.set([&](const std::string& id, ImuRecord r) { imu.add({id, r.seq_num}); });
    callback_slots().ppg.set([&](const std::string& id, PpgRecord r) { ppg.add({id, r.seq_num}); });

    std::vector<std::pair<std::string, std::uint32_t>> expected;
    for (std::uint32_t seq = 1; seq <= 200; ++seq) {
        dispatch_eeg("dev-a", eeg_numbered(seq));
        dispatch_imu("dev-b", imu_numbered(seq));
        dispatch_ppg("dev-c", ppg_numbered(seq));
        expected.emplace_back("", seq);
    }
    ASSERT_TRUE(drained(wiring::CallbackKind::Eeg) && drained(wiring::CallbackKind::Imu) &&
                drained(wiring::CallbackKind::Ppg));
    for (auto [received, id] : {std::pair{&eeg, "dev-a"}, {&imu, "dev-b"}, {&ppg, "dev-c"}}) {
        for (auto& e : expected) e.first = id;
        EXPECT_EQ(received->values(), expected) << id;
    }
}

TEST_F(CallbackDelivery, EventsCarryTheirCodesAndValues) {
    using Event3 = std::tuple<std::string, std::uint8_t, std::uint32_t>;
    using Event4 = std::tuple<std::string, std::uint8_t, std::uint32_t, std::uint32_t>;
    Received<Event3> host;
    Received<Event3> audio;
    Received<Event4> device;
    callback_slots().host_event.set([&](const std::string& id, std::uint8_t c, std::uint32_t v) {
        host.add({id, c, v});
    });
    callback_slots().audio_event.set([&](const std::string& id, std::uint8_t c, std::uint32_t v) {
        audio.add({id, c, v});
    });
    callback_slots().device_event.set(
        [&](const std::string& id, std::uint8_t c, std::uint32_t a, std::uint32_t b) {
            device.add({id, c, a, b});
        });

    dispatch_host_event("h", 3, 0xFFFFFFFF);
    dispatch_audio_event("a", 1, 7);
    dispatch_device_event("d", 5, 0, 80);
    ASSERT_TRUE(drained(wiring::CallbackKind::HostEvent) && drained(wiring::CallbackKind::AudioEvent) &&
                drained(wiring::CallbackKind::DeviceEvent));
    EXPECT_EQ(host.values(), (std::vector<Event3>{{"h", 3, 0xFFFFFFFF}}));
    EXPECT_EQ(audio.values(), (std::vector<Event3>{{"a", 1, 7}}));
    EXPECT_EQ(device.values(), (std::vector<Event4>{{"d", 5, 0, 80}}));
}

TEST_F(CallbackDelivery, AJobWithNoCallableIsDroppedSilently) {
    dispatch_ppg("dev", ppg_numbered(1));
    ASSERT_TRUE(drained(wiring::CallbackKind::Ppg));
    Received<std::uint32_t> received;
    callback_slots().ppg.set([&](const std::string&, PpgRecord r) { received.add(r.seq_num); });
    dispatch_ppg("dev", ppg_numbered(2));
    ASSERT_TRUE(drained(wiring::CallbackKind::Ppg));
    EXPECT_EQ(received.values(), std::vector<std::uint32_t>{2});
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(CallbackDelivery, AJobReadsTheSlotWhenItRunsNotWhenItIsQueued) {
    Event first_running;
    Event release_first;
    Received<std::pair<char, std::uint32_t>> received;
    callback_slots().eeg.set([&](const std::string&, EegRecord r) {
        received.add({'a', r.seq_num});
        first_running.set();
        release_first.wait();
    });
    dispatch_eeg("dev", eeg_numbered(1));
    ASSERT_TRUE(first_running.wait());
    dispatch_eeg("dev", eeg_numbered(2));
    callback_slots().eeg.set([&](const std::string&, EegRecord r) { received.add({'b', r.seq_num}); });
    release_first.set();
    ASSERT_TRUE(drained(wiring::CallbackKind::Eeg));
    EXPECT_EQ(received.values(), (std::vector<std::pair<char, std::uint32_t>>{{'a', 1}, {'b', 2}}));
}

TEST_F(CallbackDelivery, ACallableMayReplaceItsOwnSlotWhileItRuns) {
    std::atomic<int> first_calls{0};
    std::atomic<int> second_calls{0};
    callback_slots().imu.set([&](const std::string&, ImuRecord) {
        ++first_calls;
        callback_slots().imu.set([&](const std::string&, ImuRecord) { ++second_calls; });
    });
    for (std::uint32_t seq = 0; seq < 3; ++seq) dispatch_imu("dev", imu_numbered(seq));
    ASSERT_TRUE(drained(wiring::CallbackKind::Imu));
    EXPECT_EQ(first_calls.load(), 1);
    EXPECT_EQ(second_calls.load(), 2);
}

TEST_F(CallbackDelivery, RecordsAreHandedOverWhole) {
    Received<EegRecord> received;
    callback_slots().eeg.set([&](const std::string&, EegRecord r) { received.add(std::move(r)); });
    EegRecord record{
        .seq_num = 3,
        .timestamp_ms = 99,
        .sample_rate_hz = 256,
        .channel_status = std::vector<ChannelStatusRecord>(7, {true, ContactQuality::Poor, 1.5f}),
        .filter = 5,
        .eeg_voltages = std::vector<float>(224, 0.25f)};
    dispatch_eeg("dev", record);
    ASSERT_TRUE(drained(wiring::CallbackKind::Eeg));
    EXPECT_EQ(received.values(), std::vector<EegRecord>{record});
}

TEST_F(CallbackDelivery, GlobalWriteCallbackIsSetReadAndCleared) {
    EXPECT_EQ(global_write_callback(), nullptr);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> writes;
    set_global_write_callback([&](const std::string& id, std::span<const std::uint8_t> frame) {
        writes.emplace_back(id, std::vector<std::uint8_t>(frame.begin(), frame.end()));
    });
    const auto held = global_write_callback();
    ASSERT_NE(held, nullptr);
    // A callable taken out of the slot stays usable after the slot is emptied.
    set_global_write_callback(nullptr);
    EXPECT_EQ(global_write_callback(), nullptr);
    const std::vector<std::uint8_t> frame{1, 2, 3};
    (*held)("dev", frame);
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{"dev", frame}}));
}

}  // namespace
}  // namespace tolvo_sdk::wiring
