#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/connect.hpp"
#include "log_capture.hpp"
#include "model/callback_slots.hpp"
#include "model/device_write_functions.hpp"
#include "model/write_path.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::model {
namespace {

struct Call {
    std::string device_id;
    std::vector<std::uint8_t> bytes;
};

// Records every call of the write functions it hands out.
class WriteRecorder {
public:
    std::shared_ptr<const WriteFunction> function() {
        return std::make_shared<const WriteFunction>(
            [this](const std::string& id, std::span<const std::uint8_t> chunk) { record(id, chunk); });
    }
    WriteCallback callback() {
        return [this](const std::string& id, std::span<const std::uint8_t> frame) { record(id, frame); };
    }
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // Writes happen on the device's writer thread: waits until `count` calls have come.
    bool wait_for(std::size_t count) const {
        return testing::eventually([&] { return calls().size() >= count; });
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const auto& call : calls()) out.push_back(call.bytes.size());
        return out;
    }

private:
    void record(const std::string& id, std::span<const std::uint8_t> bytes) {
        std::lock_guard guard(mutex_);
        calls_.push_back({id, {bytes.begin(), bytes.end()}});
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

class WritePathTest : public ::testing::Test {
protected:
    void TearDown() override {
        qv_ble_core::set_mtu(qv_ble_core::kDefaultMtu);
        set_global_write_callback(nullptr);
        for (const auto& id : ids_) remove_device_write_function(id);
    }
    std::string device(std::string id) {
        ids_.push_back(id);
        return id;
    }

private:
    std::vector<std::string> ids_;
};

TEST(WriteChunkSizeTest, IsMtuLessThreeButNeverBelowTwenty) {
    struct Case {
        std::size_t mtu;
        std::size_t chunk;
    };
    for (const auto& [mtu, chunk] :
         std::vector<Case>{{0, 20}, {2, 20}, {3, 20}, {22, 20}, {23, 20}, {24, 21}, {185, 182}, {517, 514}})
        EXPECT_EQ(write_chunk_size(mtu), chunk) << "mtu " << mtu;
}

TEST_F(WritePathTest, DeviceFunctionGetsChunksOfTheCurrentMtu) {
    struct Case {
        std::size_t mtu;
        std::size_t frame;
        std::vector<std::size_t> chunks;
    };
    const std::vector<Case> cases{
        {517, 1000, {514, 486}}, {517, 1200, {514, 514, 172}}, {23, 45, {20, 20, 5}}, {23, 20, {20}},
        {100, 97, {97}},
    };
    for (const auto& c : cases) {
        const auto id = device("chunks-" + std::to_string(c.mtu) + "-" + std::to_string(c.frame));
        WriteRecorder recorder;
        set_device_write_function(id, recorder.function());
        qv_ble_core::set_mtu(c.mtu);
        const auto frame = counting_bytes(c.frame);
        ASSERT_TRUE(send_to_device(id, frame).ok());
        // The chunk length is fixed when the frame is sent, whatever the MTU is later.
        qv_ble_core::set_mtu(qv_ble_core::kDefaultMtu);

        ASSERT_TRUE(recorder.wait_for(c.chunks.size()));
        EXPECT_EQ(recorder.sizes(), c.chunks) << "mtu " << c.mtu << ", frame " << c.frame;
        std::vector<std::uint8_t> joined;
        for (const auto& call : recorder.calls()) {
            EXPECT_EQ(call.device_id, id);
            joined.insert(joined.end(), call.bytes.begin(), call.bytes.end());
        }
        EXPECT_EQ(joined, frame);
    }
}

TEST_F(WritePathTest, DeviceFunctionWinsOverTheGlobalCallback) {
    const auto id = device("both-paths");
    WriteRecorder own;
    WriteRecorder global;
    set_device_write_function(id, own.function());
    set_global_write_callback(global.callback());

    ASSERT_TRUE(send_to_device(id, counting_bytes(30)).ok());
    ASSERT_TRUE(own.wait_for(1));
    EXPECT_EQ(own.sizes(), std::vector<std::size_t>{30});
    EXPECT_TRUE(global.calls().empty());
}

TEST_F(WritePathTest, GlobalCallbackGetsTheWholeFrameOnce) {
    WriteRecorder global;
    set_global_write_callback(global.callback());
    qv_ble_core::set_mtu(23);

    ASSERT_TRUE(send_to_device("global-only", counting_bytes(1000)).ok());
    ASSERT_TRUE(global.wait_for(1));
    ASSERT_EQ(global.calls().size(), 1u);
    EXPECT_EQ(global.calls()[0].device_id, "global-only");
    EXPECT_EQ(global.calls()[0].bytes, counting_bytes(1000));
}

TEST_F(WritePathTest, NoWritePathFailsWithTheDeviceId) {
    // The adapter slot is never emptied: a test that installed one earlier in this process
    // leaves the BLE branch in place.
    if (qv_ble_core::get_central_adapter()) GTEST_SKIP() << "a central adapter is installed";
    const auto sent = send_to_device("nowhere", counting_bytes(10));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "No write callback and no central adapter — cannot send to nowhere");
}

TEST_F(WritePathTest, FunctionRemovedMidFrameLeavesTheRestUnwritten) {
    const auto id = device("removed-mid-frame");
    WriteRecorder recorder;
    const auto record = recorder.function();
    set_device_write_function(id, std::make_shared<const WriteFunction>(
                                      [&](const std::string& device_id, std::span<const std::uint8_t> chunk) {
                                          (*record)(device_id, chunk);
                                          remove_device_write_function(device_id);
                                      }));
    qv_ble_core::set_mtu(23);

    ASSERT_TRUE(send_to_device(id, counting_bytes(100)).ok());
    ASSERT_TRUE(recorder.wait_for(1));
    ASSERT_TRUE(testing::eventually([&] { return !has_frames_on_their_way(id); }));
    EXPECT_EQ(recorder.sizes(), std::vector<std::size_t>{20});
}

// At the smallest MTU a frame takes many calls; two senders must not mix their chunks.
TEST_F(WritePathTest, ConcurrentFramesToOneDeviceNeverInterleave) {
    constexpr int kSenders = 4;
    constexpr int kFramesEach = 25;
    constexpr std::size_t kFrameSize = 95;
    const auto id = device("interleave");
    std::mutex mutex;
    std::vector<std::uint8_t> wire;
    set_device_write_function(id, std::make_shared<const WriteFunction>(
                                      [&](const std::string&, std::span<const std::uint8_t> chunk) {
                                          {
                                              std::lock_guard guard(mutex);
                                              wire.insert(wire.end(), chunk.begin(), chunk.end());
                                          }
                                          std::this_thread::yield();
                                      }));
    qv_ble_core::set_mtu(23);
    {
        std::vector<std::jthread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (int f = 0; f < kFramesEach; ++f) {
                    const std::vector<std::uint8_t> frame(kFrameSize,
                                                          static_cast<std::uint8_t>(s * kFramesEach + f));
                    ASSERT_TRUE(send_to_device(id, frame).ok());
                }
            });
    }
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard guard(mutex);
        return wire.size() >= kSenders * kFramesEach * kFrameSize;
    }));
    ASSERT_TRUE(testing::eventually([&] { return !has_frames_on_their_way(id); }));
    std::lock_guard guard(mutex);
    ASSERT_EQ(wire.size(), kSenders * kFramesEach * kFrameSize);
    for (std::size_t start = 0; start < wire.size(); start += kFrameSize)
        for (std::size_t i = start; i < start + kFrameSize; ++i)
            ASSERT_EQ(wire[i], wire[start]) << "frame at " << start << " interleaved at " << i;
}

// A write function that takes its time holds up neither the sender nor another device.
TEST_F(WritePathTest, ASlowWriteFunctionHoldsUpNeitherTheSenderNorOtherDevices) {
    const auto slow = device("slow-writer");
    const auto fast = device("fast-writer");
    testing::Event release;
    set_device_write_function(
        slow, std::make_shared<const WriteFunction>(
                  [&](const std::string&, std::span<const std::uint8_t>) { release.wait(); }));
    WriteRecorder recorder;
    set_device_write_function(fast, recorder.function());

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(send_to_device(slow, counting_bytes(10)).ok());
    EXPECT_TRUE(has_frames_on_their_way(slow));
    ASSERT_TRUE(send_to_device(fast, counting_bytes(10)).ok());
    EXPECT_TRUE(recorder.wait_for(1));
    release.set();
    EXPECT_TRUE(testing::eventually([&] { return !has_frames_on_their_way(slow); }));
}

}  // namespace
}  // namespace tolvo_sdk::model
