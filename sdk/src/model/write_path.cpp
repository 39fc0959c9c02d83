#include "model/write_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/connect.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "model/callback_slots.hpp"
#include "model/device_write_functions.hpp"
#include "model/send_and_wait.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/write.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::write_path"};

constexpr std::size_t kMinChunkSize = 20;
constexpr std::size_t kAttHeaderSize = 3;

// Frames on their way to devices. The chunks of two frames must not interleave (at a small
// MTU the headset would get them mixed), no lock of ours may be held while an application's
// write function runs, and a slow write function must hold up neither other devices nor the
// commands sent alongside: so each device has one writer at a time, a job on a blocking
// thread that writes the device's frames in order while senders only queue them. A device
// has an entry only while it has frames on their way, so the map stays as small as that.
struct QueuedFrame {
    std::vector<std::uint8_t> bytes;
    std::size_t chunk_size;
};

class DeviceWriters {
public:
    // True when the device had no writer: the caller must start one.
    bool queue(std::string_view device_id, std::vector<std::uint8_t>&& frame) {
        // The chunk length is the one in force when the frame was sent.
        QueuedFrame queued{std::move(frame), write_chunk_size(qv_ble_core::get_mtu())};
        std::lock_guard guard(mutex_);
        if (auto entry = writers_.find(device_id); entry != writers_.end()) {
            entry->second.push_back(std::move(queued));
            return false;
        }
        writers_.try_emplace(std::string(device_id)).first->second.push_back(std::move(queued));
        return true;
    }

    // The next queued frame; nothing when none is left, and then the device's writer ends.
    std::optional<QueuedFrame> next(std::string_view device_id) {
        std::lock_guard guard(mutex_);
        const auto entry = writers_.find(device_id);
        if (entry == writers_.end()) return std::nullopt;
        if (entry->second.empty()) {
            writers_.erase(entry);
            return std::nullopt;
        }
        auto frame = std::move(entry->second.front());
        entry->second.pop_front();
        return frame;
    }

    bool busy(std::string_view device_id) {
        std::lock_guard guard(mutex_);
        return writers_.contains(device_id);
    }

    // A writer that could not go on: what it had not written is dropped with its role.
    void abandon(std::string_view device_id) {
        std::lock_guard guard(mutex_);
        if (const auto entry = writers_.find(device_id); entry != writers_.end()) writers_.erase(entry);
    }

private:
    core::Mutex mutex_;
    std::map<std::string, std::deque<QueuedFrame>, std::less<>> writers_;
};

DeviceWriters& device_writers() {
    static DeviceWriters* writers = std::make_unique<DeviceWriters>().release();
    return *writers;
}

// The function is looked up again for every chunk: one removed mid-frame leaves the rest
// of the frame unwritten.
void write_in_chunks(const std::string& device_id, const QueuedFrame& queued,
                     std::shared_ptr<const WriteFunction> write) {
    const std::span<const std::uint8_t> frame = queued.bytes;
    const auto chunk_size = queued.chunk_size;
    for (std::size_t offset = 0; offset < frame.size(); offset += chunk_size) {
        if (offset != 0) write = find_device_write_function(device_id);
        if (!write) return;
        (*write)(device_id, frame.subspan(offset, std::min(chunk_size, frame.size() - offset)));
    }
}

void start_device_writer(std::string device_id) noexcept;

// The next frame must not overtake this one on the link, yet the writer must not wait for
// the write: its completion comes as another blocking job, which might queue behind it.
// So the writer ends here and the completion starts it again.
void write_over_ble(const std::string& device_id, QueuedFrame&& frame) {
    qv_ble_core::write::write_value(device_id, std::move(frame.bytes), true,
                                    [id = device_id]() mutable { start_device_writer(std::move(id)); });
}

enum class Written { Now, Later };

// The path is chosen again for each frame: a write function set or removed meanwhile counts.
Written write_frame(const std::string& device_id, QueuedFrame&& frame) {
    if (auto write = find_device_write_function(device_id)) {
        write_in_chunks(device_id, frame, std::move(write));
        return Written::Now;
    }
    if (auto callback = global_write_callback()) {
        (*callback)(device_id, frame.bytes);
        return Written::Now;
    }
    if (!qv_ble_core::get_central_adapter()) return Written::Now;
    write_over_ble(device_id, std::move(frame));
    return Written::Later;
}

void run_device_writer(const std::string& device_id) {
    auto& writers = device_writers();
    struct GiveUpOnUnwind {
        DeviceWriters& writers;
        const std::string& id;
        bool done = false;
        ~GiveUpOnUnwind() {
            if (!done) writers.abandon(id);
        }
    } give_up{writers, device_id};
    // Replies that the write functions feed straight back complete their commands together.
    ReplyBatchScope replies;
    while (auto frame = writers.next(device_id))
        if (write_frame(device_id, std::move(*frame)) == Written::Later) break;
    give_up.done = true;
    replies.run_deferred();
    replies.run_wake_ups();
}

void start_device_writer(std::string device_id) noexcept {
    try {
        qv_ble_core::runtime::spawn_blocking([id = device_id] { run_device_writer(id); });
    } catch (const std::exception& e) {
        // Nothing would ever write the device's frames: they go with the writer's role, and
        // their commands time out.
        device_writers().abandon(device_id);
        log.error("Could not start the writer for {}: {}", device_id, e.what());
    }
}

thread_local WriteBatchScope* open_write_scope = nullptr;

}  // namespace

WriteBatchScope::WriteBatchScope() : outer_(std::exchange(open_write_scope, this)) {}

WriteBatchScope::~WriteBatchScope() {
    open_write_scope = outer_;
    for (auto& id : devices_) start_device_writer(std::move(id));
}

void WriteBatchScope::run() {
    if (devices_.empty()) return;
    auto last = std::move(devices_.back());
    devices_.pop_back();
    for (auto& id : std::exchange(devices_, {})) start_device_writer(std::move(id));
    // Sends made by the writer itself are not this scope's to hold back.
    open_write_scope = outer_;
    run_device_writer(last);
    open_write_scope = this;
}

bool WriteBatchScope::defer(std::string_view device_id) {
    if (open_write_scope == nullptr) return false;
    open_write_scope->devices_.emplace_back(device_id);
    return true;
}

bool has_frames_on_their_way(std::string_view device_id) {
    return device_writers().busy(device_id);
}

std::size_t write_chunk_size(std::size_t mtu) {
    const auto payload = mtu > kAttHeaderSize ? mtu - kAttHeaderSize : 0;
    return std::max(kMinChunkSize, payload);
}

core::Status<std::string> send_to_device(std::string_view device_id, std::span<const std::uint8_t> frame) {
    return send_to_device(device_id, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

core::Status<std::string> send_to_device(std::string_view device_id, std::vector<std::uint8_t>&& frame) {
    if (!find_device_write_function(device_id) && !global_write_callback() &&
        !qv_ble_core::get_central_adapter())
        return core::Err{
            fmt::format("No write callback and no central adapter — cannot send to {}", device_id)};
    if (device_writers().queue(device_id, std::move(frame)) && !WriteBatchScope::defer(device_id))
        start_device_writer(std::string(device_id));
    return core::Unit{};
}

}  // namespace tolvo_sdk::model
