#include "model/write_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "adapter.hpp"
#include "connect.hpp"
#include "core/lock.hpp"
#include "model/callback_slots.hpp"
#include "model/device_write_functions.hpp"

namespace tolvo_sdk::model {
namespace {

constexpr std::size_t kMinChunkSize = 20;
constexpr std::size_t kAttHeaderSize = 3;

// One lock per device that has a frame on its way, held across all chunks of the frame:
// at a small MTU two concurrent frames would otherwise reach the headset interleaved. An
// entry lives while a writer holds it, so the map stays as small as the writes in flight.
class DeviceWriteLocks {
public:
    std::shared_ptr<core::Mutex> lock_for(std::string_view device_id) {
        std::lock_guard guard(mutex_);
        auto& entry = locks_[std::string(device_id)];
        auto lock = entry.lock();
        if (!lock) {
            lock = std::make_shared<core::Mutex>();
            entry = lock;
            forget_idle_locks();
        }
        return lock;
    }

private:
    void forget_idle_locks() {
        if (locks_.size() < sweep_at_) return;
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        sweep_at_ = std::max<std::size_t>(kFirstSweep, 2 * locks_.size());
    }

    static constexpr std::size_t kFirstSweep = 64;
    core::Mutex mutex_;
    std::map<std::string, std::weak_ptr<core::Mutex>, std::less<>> locks_;
    std::size_t sweep_at_ = kFirstSweep;
};

DeviceWriteLocks& device_write_locks() {
    static DeviceWriteLocks* locks = std::make_unique<DeviceWriteLocks>().release();
    return *locks;
}

// The function is looked up again for every chunk: one removed mid-frame leaves the rest
// of the frame unwritten.
void write_in_chunks(std::string_view device_id, std::span<const std::uint8_t> frame,
                     std::shared_ptr<const WriteFunction> write) {
    const auto chunk_size = write_chunk_size(qv_ble_core::get_mtu());
    const std::string id(device_id);
    const auto device_lock = device_write_locks().lock_for(device_id);
    std::lock_guard guard(*device_lock);
    for (std::size_t offset = 0; offset < frame.size(); offset += chunk_size) {
        if (offset != 0) write = find_device_write_function(device_id);
        if (!write) return;
        (*write)(id, frame.subspan(offset, std::min(chunk_size, frame.size() - offset)));
    }
}

}  // namespace

std::size_t write_chunk_size(std::size_t mtu) {
    const auto payload = mtu > kAttHeaderSize ? mtu - kAttHeaderSize : 0;
    return std::max(kMinChunkSize, payload);
}

core::Status<std::string> send_to_device(std::string_view device_id, std::span<const std::uint8_t> frame) {
    if (auto write = find_device_write_function(device_id)) {
        write_in_chunks(device_id, frame, std::move(write));
        return core::Unit{};
    }
    if (auto callback = global_write_callback()) {
        (*callback)(std::string(device_id), frame);
        return core::Unit{};
    }
    if (qv_ble_core::get_central_adapter() == nullptr)
        return core::Err{
            fmt::format("No write callback and no central adapter — cannot send to {}", device_id)};
    // The central's GATT write is not part of this build; an adapter cannot be installed yet.
    return core::Err{fmt::format("No BLE write path for the central adapter — cannot send to {}", device_id)};
}

}  // namespace tolvo_sdk::model
