#include "ble-platform/bluez/gatt_characteristic1.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>

#include "ble-platform/bluez/call_timeouts.hpp"
#include "ble-platform/bluez/notify_socket.hpp"
#include "core/log.hpp"

namespace ble_platform::bluez {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::bluez::gatt_characteristic1"};

using tolvo_sdk::core::Err;

bool is_battery_stand_in(const std::shared_ptr<Objects>& objects, const std::string& path) {
    return !objects->has(path, kCharacteristicInterface) && path.ends_with("/battery");
}

std::string battery_owner(const std::string& path) {
    return path.substr(0, path.size() - std::string_view("/battery").size());
}

void notify_by_signals(const std::shared_ptr<Objects>& objects, const std::string& path, Then<Unit> then) {
    objects->begin_session(path);
    objects->bus()->call(path, kCharacteristicInterface, "StartNotify", timeouts::kGattExchange, nullptr,
                         [objects, path, then = std::move(then)](Outcome<Array> reply) {
                             if (!reply) {
                                 objects->end_session(path);
                                 return then(Err{std::move(reply).error()});
                             }
                             then(Unit{});
                         });
}

// The socket of an AcquireNotify reply (fd, MTU), read into the sink as the
// characteristic's notifications.
Outcome<std::shared_ptr<NotifySocket>> open_socket(const std::shared_ptr<Objects>& objects,
                                                   const std::string& path, const Array& reply) {
    const auto source = objects->notification_source(path);
    if (!source) return Err{Error{"Characteristic not found"}};
    const auto fd = reply.empty() ? std::nullopt : reply.front().take_fd();
    if (!fd) return Err{Error{"No socket in the reply"}};
    const auto mtu = reply.size() > 1 ? reply[1].integer().value_or(0) : 0;
    std::weak_ptr<Objects> weak = objects;
    return NotifySocket::open(
        *fd, static_cast<std::size_t>(std::max<std::int64_t>(mtu, 0)),
        [weak, address = source->first, uuid = source->second](std::vector<Bytes> values) {
            const auto objects = weak.lock();
            if (!objects) return;
            std::vector<Notification> notifications;
            notifications.reserve(values.size());
            for (auto& value : values) notifications.push_back(Notification{uuid, std::move(value)});
            objects->deliver(address, std::move(notifications));
        },
        [weak, path](const NotifySocket& socket) {
            log.debug("The notification socket of {} was closed", path);
            if (const auto objects = weak.lock()) objects->end_session(path, &socket);
        },
        [weak, address = source->first]() -> std::size_t {
            const auto objects = weak.lock();
            return objects ? objects->backlog(address) : 0;
        });
}

// The session is claimed before the call, so a second subscription meanwhile does not ask
// for another socket, which BlueZ would refuse.
void acquire_notify(const std::shared_ptr<Objects>& objects, const std::string& path, Then<Unit> then) {
    objects->bus()->call(
        path, kCharacteristicInterface, "AcquireNotify", timeouts::kGattExchange,
        [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
        [objects, path, then = std::move(then)](Outcome<Array> reply) mutable {
            auto socket = reply ? open_socket(objects, path, *reply)
                                : Outcome<std::shared_ptr<NotifySocket>>(Err{std::move(reply).error()});
            if (!socket) {
                log.debug("AcquireNotify on {} failed, subscribing with StartNotify: {}", path,
                          socket.error().text);
                return notify_by_signals(objects, path, std::move(then));
            }
            objects->begin_session(path, *socket);
            (*socket)->start();
            then(Unit{});
        });
}

}  // namespace

void read_characteristic(const std::shared_ptr<Objects>& objects, const std::string& path, Then<Bytes> then) {
    if (is_battery_stand_in(objects, path)) {
        const auto percentage = objects->property(battery_owner(path), kBatteryInterface, "Percentage");
        if (!percentage || !percentage->integer()) return then(Err{Error{"Battery level not available"}});
        return then(Bytes{static_cast<std::uint8_t>(*percentage->integer())});
    }
    objects->bus()->call(
        path, kCharacteristicInterface, "ReadValue", timeouts::kGattExchange,
        [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
        [then = std::move(then)](Outcome<Array> reply) {
            if (!reply) return then(Err{std::move(reply).error()});
            then(reply->empty() ? Bytes{} : reply->front().bytes().value_or(Bytes{}));
        });
}

void write_characteristic(const std::shared_ptr<Objects>& objects, const std::string& path, Bytes value,
                          WriteType type, Then<Unit> then) {
    const char* kind = type == WriteType::WithoutResponse ? "command" : "request";
    objects->bus()->call(
        path, kCharacteristicInterface, "WriteValue", timeouts::kGattExchange,
        [value = std::move(value), kind](sd_bus_message* m) {
            int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
            if (r < 0) return r;
            return sd_bus_message_append(m, "a{sv}", 1, "type", "s", kind);
        },
        [then = std::move(then)](Outcome<Array> reply) {
            if (!reply) return then(Err{std::move(reply).error()});
            then(Unit{});
        });
}

void start_notify(const std::shared_ptr<Objects>& objects, const std::string& path, Then<Unit> then) {
    if (!objects->claim_session(path)) return then(Unit{});
    if (is_battery_stand_in(objects, path)) return then(Unit{});
    // BlueZ shows NotifyAcquired on the characteristics it can hand a socket for.
    if (objects->property(path, kCharacteristicInterface, "NotifyAcquired"))
        return acquire_notify(objects, path, std::move(then));
    notify_by_signals(objects, path, std::move(then));
}

void stop_notify(const std::shared_ptr<Objects>& objects, const std::string& path) {
    // An acquired session ends with its socket, closed by end_session.
    if (objects->end_session(path) != Session::Signals || is_battery_stand_in(objects, path)) return;
    objects->bus()->call(path, kCharacteristicInterface, "StopNotify", timeouts::kGattExchange, nullptr,
                         [](Outcome<Array>) {});
}

}  // namespace ble_platform::bluez
