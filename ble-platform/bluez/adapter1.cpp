// org.bluez.Adapter1 as an adapter back end.

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include "ble-platform/bluez/call_timeouts.hpp"
#include "ble-platform/bluez/device1.hpp"
#include "ble-platform/bluez/manager.hpp"

namespace ble_platform::bluez {
namespace {

using tolvo_sdk::core::Err;

void complete(const Then<Unit>& then, Outcome<Array> reply) {
    if (!reply) return then(Err{std::move(reply).error()});
    then(Unit{});
}

class BluezAdapter : public AdapterBackend {
public:
    BluezAdapter(std::shared_ptr<Bus> bus, std::string path)
        : objects_(std::make_shared<Objects>(std::move(bus), std::move(path))) {}

    void start(AdapterSink sink) override { objects_->start(std::move(sink)); }

    void info(Then<std::string> then) override {
        objects_->bus()->call(
            objects_->adapter_path(), kPropertiesInterface, "GetAll", timeouts::kBluezItself,
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kAdapterInterface); },
            [path = objects_->adapter_path(), then = std::move(then)](Outcome<Array> reply) {
                if (!reply) return then(Err{std::move(reply).error()});
                const Value none;
                const auto& props = reply->empty() ? none : reply->front();
                const auto* alias = props.find("Alias");
                const auto* address = props.find("Address");
                then(fmt::format("{} ({}, {})", alias ? alias->text().value_or("") : "", path,
                                 address ? address->text().value_or("") : ""));
            });
    }

    void start_scan(Then<Unit> then) override {
        // Low energy only; every device is reported, the core filters.
        auto bus = objects_->bus();
        const auto path = objects_->adapter_path();
        bus->call(
            path, kAdapterInterface, "SetDiscoveryFilter", timeouts::kBluezItself,
            [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "Transport", "s", "le"); },
            [](Outcome<Array>) {});
        bus->call(path, kAdapterInterface, "StartDiscovery", timeouts::kBluezItself, nullptr,
                  [then = std::move(then)](Outcome<Array> reply) { complete(then, std::move(reply)); });
    }

    void stop_scan(Then<Unit> then) override {
        objects_->bus()->call(
            objects_->adapter_path(), kAdapterInterface, "StopDiscovery", timeouts::kBluezItself, nullptr,
            [then = std::move(then)](Outcome<Array> reply) { complete(then, std::move(reply)); });
    }

    void device(const Address& address, Then<std::shared_ptr<DeviceBackend>> then) override {
        // Asked of BlueZ rather than the cache: the answer comes after the cache has loaded.
        objects_->bus()->call(
            device_path(objects_->adapter_path(), address), kPropertiesInterface, "GetAll",
            timeouts::kBluezItself,
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kDeviceInterface); },
            [objects = objects_, address, then = std::move(then)](Outcome<Array> reply) {
                if (!reply) return then(Err{Error{fmt::format("Device not found: {}", reply.error().text)}});
                then(make_device(objects, address));
            });
    }

    std::string debug_string() const override {
        return fmt::format("Adapter {{ path: \"{}\" }}", objects_->adapter_path());
    }

private:
    std::shared_ptr<Objects> objects_;
};

}  // namespace

std::shared_ptr<AdapterBackend> make_adapter(std::shared_ptr<Bus> bus, std::string path) {
    return std::make_shared<BluezAdapter>(std::move(bus), std::move(path));
}

}  // namespace ble_platform::bluez
