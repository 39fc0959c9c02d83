#include "ble-platform/bluez/manager.hpp"

#include "ble-platform/bluez/call_timeouts.hpp"
#include "core/log.hpp"

namespace ble_platform {
namespace bluez {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::bluez::manager"};

// Without a bus or BlueZ the computer has no adapter to offer; the Warn says why.
class BluezManager : public ManagerBackend {
public:
    explicit BluezManager(Outcome<std::shared_ptr<Bus>> bus) : bus_(std::move(bus)) {}

    void adapters(Then<std::vector<std::shared_ptr<AdapterBackend>>> then) override {
        if (!bus_) {
            log.warn("Bluetooth is not reachable: {}", bus_.error().text);
            return then(std::vector<std::shared_ptr<AdapterBackend>>{});
        }
        auto bus = *bus_;
        bus->call(
            "/", kObjectManagerInterface, "GetManagedObjects", timeouts::kBluezItself, nullptr,
            [bus, then = std::move(then)](Outcome<Array> reply) {
                std::vector<std::shared_ptr<AdapterBackend>> adapters;
                if (!reply) {
                    log.warn("Bluetooth is not reachable: {}", reply.error().text);
                    return then(std::move(adapters));
                }
                // The object manager's entries come in no set order; paths give a stable one.
                std::vector<std::string> paths;
                if (const auto* entries = reply->empty() ? nullptr : std::get_if<Dict>(&reply->front().data))
                    for (const auto& entry : *entries)
                        if (entry.value.find(kAdapterInterface))
                            paths.push_back(entry.key.text().value_or(""));
                std::ranges::sort(paths);
                for (auto& path : paths) adapters.push_back(make_adapter(bus, std::move(path)));
                then(std::move(adapters));
            });
    }

    std::string debug_string() const override {
        return bus_ ? "Manager { backend: BlueZ }" : "Manager { backend: BlueZ (no system bus) }";
    }

private:
    Outcome<std::shared_ptr<Bus>> bus_;
};

}  // namespace
}  // namespace bluez

Outcome<std::shared_ptr<Manager>> create_manager() {
    return std::make_shared<Manager>(std::make_shared<bluez::BluezManager>(bluez::Bus::open_system()));
}

}  // namespace ble_platform
