#include "ble-platform/bluez/objects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "ble-platform/bluez/call_timeouts.hpp"
#include "ble-platform/bluez/notify_socket.hpp"

namespace ble_platform::bluez {
namespace {

struct FlagBit {
    std::string_view flag;
    std::uint8_t bit;
};

constexpr std::array kFlagBits{
    FlagBit{"broadcast", 0x01},
    FlagBit{"read", 0x02},
    FlagBit{"encrypt-read", 0x02},
    FlagBit{"write-without-response", kWriteWithoutResponse},
    FlagBit{"write", kWrite},
    FlagBit{"encrypt-write", kWrite},
    FlagBit{"notify", kNotify},
    FlagBit{"indicate", kIndicate},
    FlagBit{"authenticated-signed-writes", 0x40},
};

// BlueZ's battery level stands in for the Battery Service's characteristic under this path.
constexpr std::string_view kBatteryPathSuffix = "/battery";

std::uint8_t property_bits(const std::vector<std::string>& flags) {
    std::uint8_t bits = 0;
    for (const auto& flag : flags)
        for (const auto& known : kFlagBits)
            if (known.flag == flag) bits |= known.bit;
    return bits;
}

std::map<std::string, Value> properties_of(const Value& dict) {
    std::map<std::string, Value> out;
    if (const auto* entries = std::get_if<Dict>(&dict.data))
        for (const auto& entry : *entries)
            if (auto key = entry.key.text()) out[*key] = entry.value;
    return out;
}

Interfaces interfaces_of(const Value& dict) {
    Interfaces out;
    if (const auto* entries = std::get_if<Dict>(&dict.data))
        for (const auto& entry : *entries)
            if (auto name = entry.key.text()) out[*name] = properties_of(entry.value);
    return out;
}

bool is_below(std::string_view path, std::string_view parent) {
    return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '/';
}

std::string signal_rule(std::string_view interface, std::string_view member,
                        std::string_view path_namespace) {
    return fmt::format("type='signal',sender='{}',interface='{}',member='{}',path_namespace='{}'",
                       kBluezService, interface, member, path_namespace);
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
    Address address{};
    if (text.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto* begin = text.data() + i * 3;
        if (i < 5 && begin[2] != ':') return std::nullopt;
        if (std::from_chars(begin, begin + 2, address[i], 16).ptr != begin + 2) return std::nullopt;
    }
    return address;
}

std::string device_path(const std::string& adapter_path, const Address& address) {
    return fmt::format("{}/dev_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}", adapter_path, address[0],
                       address[1], address[2], address[3], address[4], address[5]);
}

Objects::Objects(std::shared_ptr<Bus> bus, std::string adapter_path)
    : bus_(std::move(bus)), adapter_path_(std::move(adapter_path)) {}

Objects::~Objects() {
    for (auto& [path, socket] : sessions_)
        if (socket) socket->close();
}

void Objects::start(AdapterSink sink) {
    sink_ = std::move(sink);
    std::weak_ptr<Objects> weak = weak_from_this();
    auto route = [weak](void (Objects::*handle)(const Signal&)) {
        return [weak, handle](const Signal& signal) {
            if (auto self = weak.lock()) (self.get()->*handle)(signal);
        };
    };
    matches_.push_back(
        bus_->match(signal_rule(kObjectManagerInterface, "InterfacesAdded", "/"), route(&Objects::added)));
    matches_.push_back(bus_->match(signal_rule(kObjectManagerInterface, "InterfacesRemoved", "/"),
                                   route(&Objects::removed)));
    matches_.push_back(bus_->match(signal_rule(kPropertiesInterface, "PropertiesChanged", adapter_path_),
                                   route(&Objects::changed)));
    matches_.push_back(bus_->match(fmt::format("type='signal',sender='org.freedesktop.DBus',"
                                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                               "arg0='{}'",
                                               kBluezService),
                                   route(&Objects::owner_changed)));
    bus_->on_broken([weak] {
        auto self = weak.lock();
        if (!self) return;
        // BlueZ is out of reach with the bus, and so is every link.
        self->forget_everything();
        if (self->sink_.gone) self->sink_.gone();
    });
    bus_->after_dispatch([weak] {
        if (auto self = weak.lock()) self->deliver_signalled();
    });
    bus_->call("/", kObjectManagerInterface, "GetManagedObjects", timeouts::kBluezItself, nullptr,
               [weak](Outcome<Array> reply) {
                   if (auto self = weak.lock(); self && reply) self->load(std::move(*reply));
               });
}

void Objects::load(Array body) {
    if (body.empty()) return;
    std::lock_guard guard(mutex_);
    if (const auto* entries = std::get_if<Dict>(&body[0].data))
        for (const auto& entry : *entries) {
            auto path = entry.key.text();
            if (path && (*path == adapter_path_ || is_below(*path, adapter_path_)))
                objects_[*path] = interfaces_of(entry.value);
        }
}

std::optional<Value> Objects::property(const std::string& path, const std::string& interface,
                                       const std::string& name) const {
    std::lock_guard guard(mutex_);
    const auto object = objects_.find(path);
    if (object == objects_.end()) return std::nullopt;
    const auto props = object->second.find(interface);
    if (props == object->second.end()) return std::nullopt;
    const auto value = props->second.find(name);
    if (value == props->second.end()) return std::nullopt;
    return value->second;
}

bool Objects::has(const std::string& path, const std::string& interface) const {
    std::lock_guard guard(mutex_);
    const auto object = objects_.find(path);
    return object != objects_.end() && object->second.contains(interface);
}

std::map<std::string, Characteristic> Objects::characteristics(const std::string& device) const {
    std::map<std::string, Characteristic> out;
    std::lock_guard guard(mutex_);
    for (auto object = objects_.lower_bound(device);
         object != objects_.end() && object->first.starts_with(device); ++object) {
        if (!is_below(object->first, device)) continue;
        const auto props = object->second.find(kCharacteristicInterface);
        if (props == object->second.end()) continue;
        const auto& p = props->second;
        const auto uuid = p.contains("UUID") ? p.at("UUID").text() : std::nullopt;
        const auto service_path = p.contains("Service") ? p.at("Service").text() : std::nullopt;
        if (!uuid || !service_path) continue;
        const auto service = objects_.find(*service_path);
        if (service == objects_.end() || !service->second.contains(kServiceInterface)) continue;
        const auto& service_props = service->second.at(kServiceInterface);
        const auto service_uuid =
            service_props.contains("UUID") ? service_props.at("UUID").text() : std::nullopt;
        const auto parsed = tolvo_sdk::core::parse_uuid(*uuid);
        const auto parsed_service = service_uuid ? tolvo_sdk::core::parse_uuid(*service_uuid) : std::nullopt;
        if (!parsed || !parsed_service) continue;
        const auto flags = p.contains("Flags") ? p.at("Flags").texts() : std::vector<std::string>{};
        out[object->first] = Characteristic{*parsed, *parsed_service, property_bits(flags)};
    }
    if (const auto object = objects_.find(device);
        object != objects_.end() && object->second.contains(kBatteryInterface))
        out[device + std::string(kBatteryPathSuffix)] =
            Characteristic{kBatteryLevelUuid, kBatteryServiceUuid, 0x02 | kNotify};
    return out;
}

void Objects::when_services_resolved(const std::string& device, Then<Unit> then) {
    {
        std::lock_guard guard(mutex_);
        resolve_waiters_[device].push_back(std::move(then));
    }
    resolve_if_ready(device);
}

void Objects::resolve_if_ready(const std::string& device) {
    const auto resolved = property(device, kDeviceInterface, "ServicesResolved");
    if (!resolved || resolved->integer().value_or(0) == 0) return;
    std::vector<Then<Unit>> waiters;
    {
        std::lock_guard guard(mutex_);
        const auto found = resolve_waiters_.find(device);
        if (found == resolve_waiters_.end()) return;
        waiters = std::move(found->second);
        resolve_waiters_.erase(found);
    }
    for (auto& waiter : waiters) waiter(Unit{});
}

Session Objects::session(const std::string& characteristic_path) const {
    std::lock_guard guard(mutex_);
    const auto found = sessions_.find(characteristic_path);
    if (found == sessions_.end()) return Session::None;
    return found->second ? Session::Socket : Session::Signals;
}

bool Objects::claim_session(const std::string& characteristic_path) {
    std::lock_guard guard(mutex_);
    return sessions_.try_emplace(characteristic_path).second;
}

void Objects::begin_session(const std::string& characteristic_path, std::shared_ptr<NotifySocket> socket) {
    std::shared_ptr<NotifySocket> replaced;
    {
        std::lock_guard guard(mutex_);
        auto& held = sessions_[characteristic_path];
        replaced = std::exchange(held, std::move(socket));
    }
    if (replaced) replaced->close();
}

Session Objects::end_session(const std::string& characteristic_path, const NotifySocket* only) {
    std::shared_ptr<NotifySocket> socket;
    {
        std::lock_guard guard(mutex_);
        const auto found = sessions_.find(characteristic_path);
        if (found == sessions_.end() || (only && found->second.get() != only)) return Session::None;
        socket = std::move(found->second);
        sessions_.erase(found);
    }
    if (!socket) return Session::Signals;
    socket->close();
    return Session::Socket;
}

std::optional<std::pair<Address, Uuid>> Objects::notification_source(
    const std::string& characteristic_path) const {
    const auto device =
        characteristic_path.substr(0, characteristic_path.find('/', adapter_path_.size() + 1));
    const auto address = address_of(device);
    const auto uuid = property(characteristic_path, kCharacteristicInterface, "UUID");
    const auto parsed = uuid && uuid->text() ? tolvo_sdk::core::parse_uuid(*uuid->text()) : std::nullopt;
    if (!address || !parsed) return std::nullopt;
    return std::pair{*address, *parsed};
}

void Objects::deliver(const Address& address, std::vector<Notification> notifications) const {
    if (sink_.notifications) sink_.notifications(address, std::move(notifications));
}

std::size_t Objects::backlog(const Address& address) const {
    return sink_.backlog ? sink_.backlog(address) : 0;
}

void Objects::signalled(const Address& address, Notification notification) {
    signalled_.emplace_back(address, std::move(notification));
}

void Objects::deliver_signalled() {
    if (signalled_.empty()) return;
    auto gathered = std::exchange(signalled_, {});
    // One batch per run of one device's values, in the order they came.
    std::vector<Notification> batch;
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        batch.push_back(std::move(gathered[i].second));
        if (i + 1 == gathered.size() || gathered[i + 1].first != gathered[i].first)
            deliver(gathered[i].first, std::exchange(batch, {}));
    }
}

std::optional<Address> Objects::address_of(const std::string& device) const {
    const auto address = property(device, kDeviceInterface, "Address");
    if (!address || !address->text()) return std::nullopt;
    return parse_address(*address->text());
}

void Objects::added(const Signal& signal) {
    // Values notified before a change of the device's state reach the sink before it.
    deliver_signalled();
    if (signal.body.size() < 2) return;
    const auto path = signal.body[0].text();
    if (!path || !is_below(*path, adapter_path_)) return;
    auto interfaces = interfaces_of(signal.body[1]);
    {
        std::lock_guard guard(mutex_);
        for (auto& [name, props] : interfaces) objects_[*path][name] = props;
    }
    if (interfaces.contains(kDeviceInterface)) announce_device(*path, interfaces.at(kDeviceInterface), true);
}

void Objects::removed(const Signal& signal) {
    deliver_signalled();
    if (signal.body.size() < 2) return;
    const auto path = signal.body[0].text();
    if (!path) return;
    const auto names = signal.body[1].texts();
    if (*path == adapter_path_ && std::ranges::find(names, kAdapterInterface) != names.end()) {
        if (sink_.gone) sink_.gone();
        return;
    }
    if (!is_below(*path, adapter_path_)) return;
    const auto address = address_of(*path);
    const auto connected = property(*path, kDeviceInterface, "Connected");
    {
        std::lock_guard guard(mutex_);
        auto object = objects_.find(*path);
        if (object == objects_.end()) return;
        for (const auto& name : names) object->second.erase(name);
        if (object->second.empty()) objects_.erase(object);
    }
    // A characteristic that comes back (a reconnection) needs a new notification session.
    if (std::ranges::find(names, kCharacteristicInterface) != names.end()) end_session(*path);
    const bool device_gone = std::ranges::find(names, kDeviceInterface) != names.end();
    if (device_gone && address && connected && connected->integer().value_or(0) != 0)
        sink_.link(*address, false);
}

void Objects::changed(const Signal& signal) {
    if (signal.body.size() < 2) return;
    const auto interface = signal.body[0].text();
    if (!interface) return;
    const auto changes = properties_of(signal.body[1]);
    {
        std::lock_guard guard(mutex_);
        auto& props = objects_[signal.path][*interface];
        for (const auto& [name, value] : changes) props[name] = value;
    }
    if (*interface == kAdapterInterface && signal.path == adapter_path_) {
        deliver_signalled();
        if (const auto powered = changes.find("Powered"); powered != changes.end())
            sink_.event(event::StateUpdate{
                powered->second.integer().value_or(0) != 0 ? RadioState::PoweredOn : RadioState::PoweredOff});
    } else if (*interface == kDeviceInterface) {
        deliver_signalled();
        announce_device(signal.path, changes, false);
    } else if (*interface == kCharacteristicInterface) {
        const auto value = changes.find("Value");
        if (value == changes.end() || session(signal.path) != Session::Signals) return;
        if (const auto source = notification_source(signal.path))
            signalled(source->first, Notification{source->second, value->second.bytes().value_or(Bytes{})});
    } else if (*interface == kBatteryInterface) {
        const auto percentage = changes.find("Percentage");
        const auto address = address_of(signal.path);
        if (percentage == changes.end() || !address) return;
        if (session(signal.path + std::string(kBatteryPathSuffix)) != Session::Signals) return;
        signalled(*address,
                  Notification{kBatteryLevelUuid,
                               {static_cast<std::uint8_t>(percentage->second.integer().value_or(0))}});
    }
}

void Objects::owner_changed(const Signal& signal) {
    if (signal.body.size() >= 3 && signal.body[2].text() == std::string()) forget_everything();
}

void Objects::forget_everything() {
    // BlueZ going away takes its objects, links and sessions with it, unannounced.
    deliver_signalled();
    std::vector<Address> linked;
    std::map<std::string, std::shared_ptr<NotifySocket>> sessions;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [path, interfaces] : objects_) {
            const auto device = interfaces.find(kDeviceInterface);
            if (device == interfaces.end()) continue;
            const auto& props = device->second;
            const auto connected = props.find("Connected");
            const auto address = props.find("Address");
            if (connected == props.end() || connected->second.integer().value_or(0) == 0 ||
                address == props.end())
                continue;
            if (auto parsed = parse_address(address->second.text().value_or(""))) linked.push_back(*parsed);
        }
        objects_.clear();
        sessions.swap(sessions_);
    }
    for (auto& [path, socket] : sessions)
        if (socket) socket->close();
    for (const auto& address : linked) sink_.link(address, false);
}

void Objects::announce_device(const std::string& path, const std::map<std::string, Value>& changes,
                              bool discovered) {
    const auto address = address_of(path);
    if (!address) return;
    bool advertised = false;
    if (const auto data = changes.find("ManufacturerData"); data != changes.end()) {
        std::map<std::uint16_t, Bytes> by_company;
        if (const auto* entries = std::get_if<Dict>(&data->second.data))
            for (const auto& entry : *entries)
                by_company[static_cast<std::uint16_t>(entry.key.integer().value_or(0))] =
                    entry.value.bytes().value_or(Bytes{});
        sink_.event(event::ManufacturerData{*address, std::move(by_company)});
        advertised = true;
    }
    if (const auto data = changes.find("ServiceData"); data != changes.end()) {
        std::map<Uuid, Bytes> by_service;
        if (const auto* entries = std::get_if<Dict>(&data->second.data))
            for (const auto& entry : *entries)
                if (auto uuid = tolvo_sdk::core::parse_uuid(entry.key.text().value_or("")))
                    by_service[*uuid] = entry.value.bytes().value_or(Bytes{});
        sink_.event(event::ServiceData{*address, std::move(by_service)});
        advertised = true;
    }
    if (const auto uuids = changes.find("UUIDs"); uuids != changes.end()) {
        std::vector<Uuid> services;
        for (const auto& text : uuids->second.texts())
            if (auto uuid = tolvo_sdk::core::parse_uuid(text)) services.push_back(*uuid);
        sink_.event(event::Services{*address, std::move(services)});
        advertised = true;
    }
    if (const auto rssi = changes.find("RSSI"); rssi != changes.end()) {
        sink_.event(
            event::RssiUpdate{*address, static_cast<std::int16_t>(rssi->second.integer().value_or(0))});
        advertised = true;
    }
    if (changes.contains("Name")) advertised = true;
    if (discovered)
        sink_.event(event::DeviceDiscovered{*address});
    else if (advertised)
        sink_.event(event::DeviceUpdated{*address});
    if (const auto connected = changes.find("Connected"); connected != changes.end() && !discovered)
        sink_.link(*address, connected->second.integer().value_or(0) != 0);
    if (changes.contains("ServicesResolved")) resolve_if_ready(path);
}

}  // namespace ble_platform::bluez
