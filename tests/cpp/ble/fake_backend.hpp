#pragma once
// A back end in memory for the platform layer's portable behaviour: each call is recorded,
// and its answer is whatever the test queued.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble-platform/backend.hpp"

namespace ble_platform::testing {

class FakeDevice : public DeviceBackend {
public:
    explicit FakeDevice(Address address) : address_(address) {}

    Address address() const override { return address_; }
    void properties(Then<std::optional<Properties>> then) override { then(std::optional<Properties>{}); }
    void connect(Then<Unit> then) override {
        record("connect");
        // The attempt is recorded before the error is returned, so calls() shows "connect" whether
        // or not it fails.
        if (connect_error) return then(tolvo_sdk::core::Err{*connect_error});
        then(Unit{});
    }
    void disconnect(Then<Unit> then) override {
        record("disconnect");
        then(Unit{});
    }
    void resolve_services(Then<Unit> then) override {
        // When resolves is false, the callback is parked in unresolved_ and never called, so the
        // caller can only move on through a time-out of its own.
        if (resolves) return then(Unit{});
        std::lock_guard guard(mutex_);
        unresolved_.push_back(std::move(then));  // held like a device that never answers
    }
    std::vector<Characteristic> characteristics() const override { return known; }
    void read(const Characteristic&, Then<Bytes> then) override {
        record("read");
        // reads must hold at least one answer before any read, since next_answer takes the front
        // without checking.
        then(next_answer(reads));
    }
    void write(const Characteristic&, Bytes value, WriteType, Then<Unit> then) override {
        record("write");
        // Each written value is kept in call order for the test to inspect.
        written.push_back(std::move(value));
        then(Unit{});
    }
    void start_notify(const Characteristic&, Then<Unit> then) override {
        record("start_notify");
        then(Unit{});
    }
    void is_paired(Then<bool> then) override { then(paired); }
    void pair(Then<PairingStatus> then) override {
        record("pair");
        then(pairing_result);
    }
    std::vector<ReleaseStep> release_steps() override {
        // Always two steps in this fixed order; a step fails with "already closed" only when its
        // name equals failing_release_step.
        std::vector<ReleaseStep> steps;
        for (const auto& name : {"remove_connection_status_changed", "close"})
            steps.push_back({name, [this, name = std::string(name)]() -> Outcome<Unit> {
                                 record("release " + name);
                                 if (name == failing_release_step)
                                     return tolvo_sdk::core::Err{Error{"already closed"}};
                                 return Unit{};
                             }});
        return steps;
    }

    // Returns a copy taken under the lock, so a test can inspect it while other threads are still
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    std::optional<Error> connect_error;
    bool resolves = true;
    bool paired = false;
    PairingStatus pairing_result = PairingStatus::Paired;
    std::vector<Characteristic> known;
    std::deque<Outcome<Bytes>> reads;
    std::vector<Bytes> written;
    std::string failing_release_step;

private:
    void record(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }
    template <typename T>
    Outcome<T> next_answer(std::deque<Outcome<T>>& answers) {
        auto answer = std::move(answers.front());
        // Pops only when another answer follows. For reads = {Err, Bytes{7,8}}, the first read
        // gets Err and pops it, and the second read gets Bytes{7,8}, which stays in the queue.
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }

    const Address address_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Then<Unit>> unresolved_;
};

class FakeAdapter : public AdapterBackend {
public:
    void start(AdapterSink s) override { sink = std::move(s); }
    void info(Then<std::string> then) override { then(std::string("fake adapter")); }
    void start_scan(Then<Unit> then) override { then(Unit{}); }
    void stop_scan(Then<Unit> then) override { then(Unit{}); }
    void device(const Address& address, Then<std::shared_ptr<DeviceBackend>> then) override {
        // Any address other than the one last given to add_device fails with "Device not found".
        if (!device_ || device_->address() != address)
            return then(tolvo_sdk::core::Err{Error{"Device not found"}});
        then(std::shared_ptr<DeviceBackend>(device_));
    }
    std::string debug_string() const override { return "FakeAdapter"; }

    // Replaces any earlier device, so only the newest address can be looked up from then on.
    std::shared_ptr<FakeDevice> add_device(Address address) {
        device_ = std::make_shared<FakeDevice>(address);
        return device_;
    }

    // Public so tests call notifications, link and backlog on it directly, as the platform would.
    AdapterSink sink;

private:
    std::shared_ptr<FakeDevice> device_;
};

}  // namespace ble_platform::testing
