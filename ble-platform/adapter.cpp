#include <map>
#include <mutex>

#include "ble-platform/backend.hpp"
#include "ble-platform/delivery.hpp"
#include "core/lock.hpp"

namespace ble_platform {
namespace {

using tolvo_sdk::core::BroadcastChannel;

// Events held for a listener that has yet to take them.
constexpr std::size_t kEventBacklog = 4096;

}  // namespace

struct Adapter::State {
    std::shared_ptr<AdapterBackend> backend;
    BroadcastChannel<Event> events{kEventBacklog};
    tolvo_sdk::core::Mutex mutex;
    // One object per device while anyone holds it, so its link and stream are shared.
    std::map<Address, std::weak_ptr<Peripheral>> peripherals;

    std::shared_ptr<Peripheral> known(const Address& address) {
        std::lock_guard guard(mutex);
        const auto found = peripherals.find(address);
        return found == peripherals.end() ? nullptr : found->second.lock();
    }

    void send(Event event) { (void)events.send(std::move(event)); }
};

Adapter::Adapter(std::shared_ptr<AdapterBackend> backend) : state_(std::make_shared<State>()) {
    state_->backend = std::move(backend);
    std::weak_ptr<State> weak = state_;
    state_->backend->start(AdapterSink{
        .event =
            [weak](Event event) {
                if (auto state = weak.lock()) state->send(std::move(event));
            },
        // A lost link is an event whoever made the connection.
        .link =
            [weak](const Address& address, bool up) {
                auto state = weak.lock();
                if (!state) return;
                if (auto peripheral = state->known(address)) peripheral->link_changed(up);
                if (up)
                    state->send(event::DeviceConnected{address});
                else
                    state->send(event::DeviceDisconnected{address});
            },
        .notifications =
            [weak](const Address& address, std::vector<Notification> notifications) {
                auto state = weak.lock();
                if (!state) return;
                if (auto peripheral = state->known(address)) peripheral->notify(std::move(notifications));
            },
        .backlog = [weak](const Address& address) -> std::size_t {
            const auto state = weak.lock();
            const auto peripheral = state ? state->known(address) : nullptr;
            return peripheral ? peripheral->backlog() : 0;
        },
        .gone =
            [weak] {
                if (auto state = weak.lock()) state->events.close();
            },
    });
}

Adapter::~Adapter() {
    state_->events.close();
}

void Adapter::info(Then<std::string> then) {
    state_->backend->info(off_worker(std::move(then)));
}

Outcome<EventReceiver> Adapter::events() {
    return state_->events.subscribe();
}

void Adapter::start_scan(std::vector<Uuid>, Then<Unit> then) {
    // The platform reports every device; the core applies its own filter.
    state_->backend->start_scan(off_worker(std::move(then)));
}

void Adapter::stop_scan(Then<Unit> then) {
    state_->backend->stop_scan(off_worker(std::move(then)));
}

void Adapter::peripheral(const Address& address, Then<std::shared_ptr<Peripheral>> then) {
    then = off_worker(std::move(then));
    if (auto known = state_->known(address)) return then(std::move(known));
    state_->backend->device(address, [state = state_, address, then = std::move(then)](
                                         Outcome<std::shared_ptr<DeviceBackend>> device) mutable {
        if (!device) return then(tolvo_sdk::core::Err{std::move(device).error()});
        std::shared_ptr<Peripheral> peripheral;
        {
            std::lock_guard guard(state->mutex);
            auto& slot = state->peripherals[address];
            peripheral = slot.lock();
            if (!peripheral) {
                peripheral = std::make_shared<Peripheral>(std::move(*device));
                slot = peripheral;
                // A scan meets every device in range: only those still held keep an entry.
                std::erase_if(state->peripherals, [](const auto& entry) { return entry.second.expired(); });
            }
        }
        then(std::move(peripheral));
    });
}

std::size_t Adapter::peripheral_entries() const {
    std::lock_guard guard(state_->mutex);
    return state_->peripherals.size();
}

std::string Adapter::debug_string() const {
    return state_->backend->debug_string();
}

Manager::Manager(std::shared_ptr<ManagerBackend> backend) : backend_(std::move(backend)) {}

void Manager::adapters(Then<std::vector<std::shared_ptr<Adapter>>> then) {
    backend_->adapters([then = off_worker(std::move(then))](
                           Outcome<std::vector<std::shared_ptr<AdapterBackend>>> backends) mutable {
        if (!backends) return then(tolvo_sdk::core::Err{std::move(backends).error()});
        std::vector<std::shared_ptr<Adapter>> adapters;
        for (auto& backend : *backends) adapters.push_back(std::make_shared<Adapter>(std::move(backend)));
        then(std::move(adapters));
    });
}

std::string Manager::debug_string() const {
    return backend_->debug_string();
}

}  // namespace ble_platform
