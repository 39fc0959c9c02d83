#pragma once
// The process-wide slots of the stream and event callbacks that the dispatcher delivers,
// and of the global write callback. Each slot has its own lock, held only to swap or
// copy out the callable, never while it runs: a callable may replace its own slot.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/callback_slot.hpp"
#include "model/types.hpp"

namespace tolvo_sdk::model {

using EegCallback = std::function<void(const std::string& device_id, EegRecord record)>;
using ImuCallback = std::function<void(const std::string& device_id, ImuRecord record)>;
using PpgCallback = std::function<void(const std::string& device_id, PpgRecord record)>;
// Host and audio events: a code and one value.
using EventCallback =
    std::function<void(const std::string& device_id, std::uint8_t code, std::uint32_t value)>;
using DeviceEventCallback = std::function<void(const std::string& device_id, std::uint8_t code,
                                               std::uint32_t first, std::uint32_t second)>;
// Called once per frame with all of its bytes.
using WriteCallback = std::function<void(const std::string& device_id, std::span<const std::uint8_t> frame)>;

struct CallbackSlots {
    tolvo_sdk::core::CallbackSlot<const std::string&, EegRecord> eeg;
    tolvo_sdk::core::CallbackSlot<const std::string&, ImuRecord> imu;
    tolvo_sdk::core::CallbackSlot<const std::string&, PpgRecord> ppg;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::uint8_t, std::uint32_t> host_event;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::uint8_t, std::uint32_t> audio_event;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::uint8_t, std::uint32_t, std::uint32_t> device_event;
    tolvo_sdk::core::CallbackSlot<const std::string&, std::span<const std::uint8_t>> global_write;
};

// Created empty on first use, never destroyed.
CallbackSlots& callback_slots();

// An empty callable empties the slot.
void set_global_write_callback(WriteCallback callback);
// The current write callback, shared so that it outlives a replacement while it runs;
// null when none is set.
std::shared_ptr<const WriteCallback> global_write_callback();

}  // namespace tolvo_sdk::model
