#pragma once
// Replies as the headset frames them, and a recorder for what reaches the algorithm sink
// (called on the device's listener thread, in handling order).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "wiring/algorithm_sinks.hpp"
#include "proto/msg_builder.hpp"
#include "proto/tolvo/messages.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::testing {

inline std::vector<std::uint8_t> reply_frame(const proto::tolvo::TolvoResp& reply) {
    return proto::build_response_frame(reply).value();
}

inline proto::tolvo::TolvoResp eeg_reply(std::uint32_t seq_num, std::size_t values = 7) {
    proto::tolvo::TolvoResp reply;
    reply.msg_id = seq_num;
    auto& eeg = reply.sensor_data.get_or_create().eeg_data.get_or_create();
    eeg.seq_num = seq_num;
    eeg.sample_rate_hz = proto::tolvo::EegSampleRate::EegSampleRate256hz;
    eeg.eeg_voltages.assign(values, 1.5f);
    return reply;
}

struct SunkPacket {
    std::uint32_t seq_num;
    qv_ble_core::runtime::Runtime* runtime;
};

// Installs itself as the EEG algorithm sink for its lifetime and records packets per device.
class EegSinkRecorder {
public:
    EegSinkRecorder() {
        wiring::set_eeg_algorithm_sink(
            [this](const std::string& id, const model::EegRecord& record, std::size_t) {
                std::lock_guard lock(mutex_);
                packets_[id].push_back({record.seq_num, qv_ble_core::runtime::Runtime::current()});
                if (packets_[id].size() == expected_[id]) arrived_[id].set();
            });
    }
    ~EegSinkRecorder() { wiring::set_eeg_algorithm_sink(nullptr); }
    EegSinkRecorder(const EegSinkRecorder&) = delete;
    EegSinkRecorder& operator=(const EegSinkRecorder&) = delete;

    // Call before feeding; then wait_for(id) returns once that many packets arrived.
    void expect(const std::string& id, std::size_t count) {
        std::lock_guard lock(mutex_);
        expected_[id] = count;
    }
    bool wait_for(const std::string& id) {
        Event* event = nullptr;
        {
            std::lock_guard lock(mutex_);
            event = &arrived_[id];
        }
        return event->wait();
    }
    std::vector<SunkPacket> packets(const std::string& id) {
        std::lock_guard lock(mutex_);
        return packets_[id];
    }
    std::vector<std::uint32_t> sequence_numbers(const std::string& id) {
        std::vector<std::uint32_t> out;
        for (const auto& packet : packets(id)) out.push_back(packet.seq_num);
        return out;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<SunkPacket>> packets_;
    std::map<std::string, std::size_t> expected_;
    std::map<std::string, Event> arrived_;
};

}  // namespace tolvo_sdk::testing
