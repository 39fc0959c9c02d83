#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"
#include "model/device.hpp"
#include "model/device_listener.hpp"
#include "model/device_names.hpp"
#include "proto/broadcast_handler.hpp"
#include "proto/msg_parser.hpp"
#include "proto/pending_requests.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

// State and parser live in one entry, published by one insertion: a caller that finds
// the state always finds its parser too.
struct DeviceEntry {
    std::shared_ptr<DeviceState> state;
    std::shared_ptr<proto::MsgParser> parser;
};

struct Registry {
    core::SharedMutex mutex;
    std::map<std::string, DeviceEntry, std::less<>> devices;
};

Registry& registry() {
    return tolvo_sdk::core::never_destroyed<Registry>();
}

std::optional<DeviceEntry> find_entry(std::string_view id) {
    auto& reg = registry();
    std::shared_lock lock(reg.mutex);
    const auto found = reg.devices.find(id);
    if (found == reg.devices.end()) return std::nullopt;
    return found->second;
}

// Counts what the parser hands on to the listener, so a caller can tell when the listener
// has handled everything received so far.
class PublishedTally final : public proto::MessageHandler {
public:
    explicit PublishedTally(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
    bool handle(std::string_view, const proto::TolvoMessage&) override {
        state_->note_message_published();
        return false;
    }

private:
    const std::shared_ptr<DeviceState> state_;
};

DeviceEntry build_device(const std::string& id) {
    auto pending = std::make_shared<proto::PendingRequests>();
    auto request_handler = std::make_shared<proto::RequestResponseHandler>(pending);
    const proto::MessageChannel channel(proto::kBroadcastCapacity);
    auto receiver = channel.subscribe();
    auto state = std::make_shared<DeviceState>(request_handler);
    proto::MsgParser::Handlers handlers{request_handler, std::make_shared<PublishedTally>(state),
                                        std::make_shared<proto::BroadcastHandler>(channel)};
    auto parser = std::make_shared<proto::MsgParser>(id, std::move(handlers));
    state->set_listener(MessageListener::start(id, state, std::move(receiver)));
    return DeviceEntry{std::move(state), std::move(parser)};
}

DeviceEntry get_or_create_entry(std::string_view id) {
    if (auto found = find_entry(id)) return *std::move(found);
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    // Another thread may have created it between the two locks.
    if (const auto found = reg.devices.find(id); found != reg.devices.end()) return found->second;
    std::string key(id);
    auto entry = build_device(key);
    reg.devices.emplace(std::move(key), entry);
    lock.unlock();
    log.info("Created new device state and parser for: {}", id);
    return entry;
}

}  // namespace

std::shared_ptr<DeviceState> get_or_create_device_state(std::string_view id) {
    return get_or_create_entry(id).state;
}

std::shared_ptr<DeviceState> find_device_state(std::string_view id) {
    auto entry = find_entry(id);
    return entry ? std::move(entry->state) : nullptr;
}

std::shared_ptr<proto::RequestResponseHandler> get_request_handler(std::string_view id) {
    const auto state = find_device_state(id);
    return state ? state->request_handler() : nullptr;
}

std::optional<std::string> device_name(std::string_view id) {
    const auto state = find_device_state(id);
    return state ? state->name() : std::nullopt;
}

std::string device_short_name(std::string_view id) {
    return short_name_of(id, device_name(id));
}

void store_device_name(std::string_view id, std::string name) {
    if (name.empty()) return;
    get_or_create_device_state(id)->set_name(std::move(name));
}

void clear_ota_response(std::string_view id) {
    if (const auto state = find_device_state(id)) state->clear_ota_response();
}

std::optional<proto::tolvo::OtaResp> latest_ota_response(std::string_view id) {
    const auto state = find_device_state(id);
    return state ? state->latest_ota_response() : std::nullopt;
}

std::optional<proto::tolvo::OtaResp> take_ota_response(std::string_view id) {
    const auto state = find_device_state(id);
    return state ? state->take_ota_response() : std::nullopt;
}

void remove_device(std::string_view id) {
    log.info("Removing device: {}", id);
    std::optional<DeviceEntry> removed;
    {
        auto& reg = registry();
        std::unique_lock lock(reg.mutex);
        if (auto found = reg.devices.find(id); found != reg.devices.end()) {
            removed = std::move(found->second);
            reg.devices.erase(found);
        }
    }
    if (removed) {
        // Without its parser the channel closes, which wakes the aborted listener; what
        // it had not yet taken goes with the device.
        removed->parser.reset();
        if (removed->state->abort_listener()) log.debug("Aborted message listener for device: {}", id);
    }
    log.info("Device removed (state + parser): {}", id);
}

void receive_chunk(std::string device_id, std::span<const std::uint8_t> chunk) {
    // The entry is kept for the whole parse, so a concurrent removal cannot pull the
    // parser away mid-chunk.
    const auto entry = get_or_create_entry(device_id);
    entry.parser->receive(chunk);
}

}  // namespace tolvo_sdk::model
