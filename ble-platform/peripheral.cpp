#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "ble-platform/backend.hpp"
#include "ble-platform/delivery.hpp"
#include "ble-platform/pairing.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"

namespace ble_platform {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::peripheral"};

using tolvo_sdk::core::Err;

constexpr std::chrono::seconds kDiscoveryTimeout{5};
// Notifications held for a listener that has yet to take them.
constexpr std::size_t kNotificationBacklog = 4096;

}  // namespace

struct Peripheral::State {
    std::shared_ptr<DeviceBackend> backend;
    mutable tolvo_sdk::core::Mutex mutex;
    bool link_up = false;
    std::uint64_t links = 0;
    // Present while the link is up; closing it ends every listener's stream.
    std::optional<tolvo_sdk::core::BroadcastChannel<Notification>> notifications;

    // The characteristic as the device has it now: its service and itself must still be there.
    Outcome<Characteristic> locate(const Characteristic& wanted, std::string_view operation) const {
        const auto known = backend->characteristics();
        if (std::ranges::none_of(known, [&](const auto& c) { return c.service == wanted.service; }))
            return Err{Error{fmt::format("Service not found for {}", operation)}};
        const auto found = std::ranges::find(known, wanted);
        if (found == known.end())
            return Err{Error{fmt::format("Characteristic not found for {}", operation)}};
        return *found;
    }
};

Peripheral::Peripheral(std::shared_ptr<DeviceBackend> backend) : state_(std::make_shared<State>()) {
    state_->backend = std::move(backend);
}

Peripheral::~Peripheral() {
    link_changed(false);
    for (auto& step : state_->backend->release_steps()) {
        auto outcome = step.run();
        if (!outcome) log.debug("Drop:{} {}", step.name, outcome.error().text);
    }
}

Address Peripheral::address() const {
    return state_->backend->address();
}

void Peripheral::properties(Then<std::optional<Properties>> then) {
    state_->backend->properties(off_worker(std::move(then)));
}

void Peripheral::connect(Then<Unit> then) {
    state_->backend->connect(
        [state = state_, then = off_worker(std::move(then))](Outcome<Unit> connected) mutable {
            if (connected) {
                std::lock_guard guard(state->mutex);
                if (!state->link_up) {
                    state->link_up = true;
                    ++state->links;
                    state->notifications.emplace(kNotificationBacklog);
                }
            } else if (connected.error().timed_out) {
                // Asked before the failure is reported, so it goes ahead of anything the caller
                // asks next.
                log.debug("Connecting got no answer; disconnecting the attempt");
                state->backend->disconnect([](Outcome<Unit> released) {
                    if (!released) log.debug("Disconnecting the attempt failed: {}", released.error().text);
                });
            }
            then(std::move(connected));
        });
}

void Peripheral::discover_services(Then<Unit> then) {
    // The device's answer and the time-out race; the first to come decides.
    struct Race {
        std::atomic<bool> decided{false};
        Then<Unit> then;
        bool claim() { return !decided.exchange(true); }
    };
    auto race = std::make_shared<Race>();
    race->then = off_worker(std::move(then));
    auto timer = qv_ble_core::runtime::start_timer(kDiscoveryTimeout, [race] {
        if (!race->claim()) return;
        log.warn("Uncached characteristic discovery timed out, falling back to cached mode");
        race->then(Unit{});
    });
    state_->backend->resolve_services([race, timer](Outcome<Unit> resolved) {
        if (!race->claim()) return;
        timer.cancel();
        if (!resolved)
            return race->then(
                Err{Error{fmt::format("get_characteristics failed: {}", resolved.error().text)}});
        race->then(Unit{});
    });
}

std::vector<Characteristic> Peripheral::characteristics() const {
    auto known = state_->backend->characteristics();
    std::ranges::sort(known);
    return known;
}

void Peripheral::subscribe(const Characteristic& characteristic, Then<Unit> then) {
    then = off_worker(std::move(then));
    auto located = state_->locate(characteristic, "subscribe");
    if (!located) return then(Err{std::move(located).error()});
    if (!located->has(kIndicate) && !located->has(kNotify))
        return then(Err{Error{"Can not subscribe to attribute"}});
    auto backend = state_->backend;
    with_pairing<Unit>(
        backend, "subscribe",
        [backend, target = *located](Then<Unit> done) {
            backend->start_notify(target, [done = std::move(done)](Outcome<Unit> outcome) {
                log.log(tolvo_sdk::core::Level::Trace, "subscribe {}",
                        outcome ? "Success" : outcome.error().text);
                done(std::move(outcome));
            });
        },
        std::move(then));
}

void Peripheral::read(const Characteristic& characteristic, Then<Bytes> then) {
    then = off_worker(std::move(then));
    auto located = state_->locate(characteristic, "read");
    if (!located) return then(Err{std::move(located).error()});
    auto backend = state_->backend;
    with_pairing<Bytes>(
        backend, "read",
        [backend, target = *located](Then<Bytes> done) { backend->read(target, std::move(done)); },
        std::move(then));
}

void Peripheral::write(const Characteristic& characteristic, Bytes value, WriteType type, Then<Unit> then) {
    then = off_worker(std::move(then));
    auto located = state_->locate(characteristic, "write");
    if (!located) return then(Err{std::move(located).error()});
    auto backend = state_->backend;
    auto shared_value = std::make_shared<const Bytes>(std::move(value));
    with_pairing<Unit>(
        backend, "write",
        [backend, target = *located, shared_value, type](Then<Unit> done) {
            backend->write(target, *shared_value, type, std::move(done));
        },
        std::move(then));
}

Outcome<NotificationReceiver> Peripheral::notifications() {
    std::lock_guard guard(state_->mutex);
    if (!state_->notifications) return Err{Error{"Device is not connected"}};
    return state_->notifications->subscribe();
}

std::uint64_t Peripheral::link_number() const {
    std::lock_guard guard(state_->mutex);
    return state_->links;
}

void Peripheral::disconnect(Then<Unit> then) {
    state_->backend->disconnect(off_worker(std::move(then)));
}

void Peripheral::link_changed(bool up) {
    std::optional<tolvo_sdk::core::BroadcastChannel<Notification>> ended;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->link_up == up) return;
        state_->link_up = up;
        if (up) {
            ++state_->links;
            state_->notifications.emplace(kNotificationBacklog);
        } else {
            ended.swap(state_->notifications);
        }
    }
    if (ended) ended->close();
}

bool Peripheral::link_up() const {
    std::lock_guard guard(state_->mutex);
    return state_->link_up;
}

std::size_t Peripheral::backlog() const {
    std::lock_guard guard(state_->mutex);
    return state_->notifications ? state_->notifications->held() : 0;
}

void Peripheral::notify(std::vector<Notification> notifications) {
    std::lock_guard guard(state_->mutex);
    // One send for the batch: its listener is woken once, not per value.
    if (state_->notifications) (void)state_->notifications->send_all(notifications);
}

}  // namespace ble_platform
