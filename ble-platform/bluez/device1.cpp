#include "ble-platform/bluez/device1.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "ble-platform/bluez/call_timeouts.hpp"
#include "ble-platform/bluez/gatt_characteristic1.hpp"

namespace ble_platform::bluez {
namespace {

using tolvo_sdk::core::Err;

PairingStatus pairing_status_of(const Error& error) {
    struct Known {
        std::string_view name;
        PairingStatus status;
    };
    constexpr std::array kKnown{
        Known{"org.bluez.Error.AlreadyExists", PairingStatus::AlreadyPaired},
        Known{"org.bluez.Error.AuthenticationFailed", PairingStatus::AuthenticationFailure},
        Known{"org.bluez.Error.AuthenticationRejected", PairingStatus::AuthenticationFailure},
        Known{"org.bluez.Error.AuthenticationTimeout", PairingStatus::AuthenticationTimeout},
        Known{"org.bluez.Error.AuthenticationCanceled", PairingStatus::PairingCanceled},
        Known{"org.bluez.Error.InProgress", PairingStatus::OperationAlreadyInProgress},
    };
    for (const auto& known : kKnown)
        if (error.text.starts_with(known.name)) return known.status;
    return PairingStatus::Failed;
}

class Device : public DeviceBackend {
public:
    Device(std::shared_ptr<Objects> objects, const Address& address)
        : objects_(std::move(objects)),
          address_(address),
          path_(device_path(objects_->adapter_path(), address)) {}

    Address address() const override { return address_; }

    void properties(Then<std::optional<Properties>> then) override {
        if (!objects_->has(path_, kDeviceInterface)) return then(std::optional<Properties>{});
        Properties props;
        if (auto name = objects_->property(path_, kDeviceInterface, "Name")) props.local_name = name->text();
        if (auto rssi = objects_->property(path_, kDeviceInterface, "RSSI"); rssi && rssi->integer())
            props.rssi = static_cast<std::int16_t>(*rssi->integer());
        if (auto uuids = objects_->property(path_, kDeviceInterface, "UUIDs"))
            for (const auto& text : uuids->texts())
                if (auto uuid = tolvo_sdk::core::parse_uuid(text)) props.services.push_back(*uuid);
        then(std::optional<Properties>(std::move(props)));
    }

    void connect(Then<Unit> then) override { call("Connect", timeouts::kConnect, std::move(then)); }
    void disconnect(Then<Unit> then) override { call("Disconnect", timeouts::kDisconnect, std::move(then)); }

    void resolve_services(Then<Unit> then) override {
        objects_->when_services_resolved(path_, std::move(then));
    }

    std::vector<Characteristic> characteristics() const override {
        std::vector<Characteristic> out;
        for (const auto& [path, characteristic] : objects_->characteristics(path_))
            out.push_back(characteristic);
        return out;
    }

    void read(const Characteristic& characteristic, Then<Bytes> then) override {
        auto path = path_of(characteristic);
        if (!path) return then(Err{Error{"Characteristic not found"}});
        read_characteristic(objects_, *path, std::move(then));
    }

    void write(const Characteristic& characteristic, Bytes value, WriteType type, Then<Unit> then) override {
        auto path = path_of(characteristic);
        if (!path) return then(Err{Error{"Characteristic not found"}});
        write_characteristic(objects_, *path, std::move(value), type, std::move(then));
    }

    void start_notify(const Characteristic& characteristic, Then<Unit> then) override {
        auto path = path_of(characteristic);
        if (!path) return then(Err{Error{"Characteristic not found"}});
        bluez::start_notify(objects_, *path, std::move(then));
        std::lock_guard guard(mutex_);
        subscribed_.push_back(*path);
    }

    void is_paired(Then<bool> then) override {
        const auto paired = objects_->property(path_, kDeviceInterface, "Paired");
        if (!paired) return then(Err{Error{"Device not found"}});
        then(paired->integer().value_or(0) != 0);
    }

    void pair(Then<PairingStatus> then) override {
        objects_->bus()->call(path_, kDeviceInterface, "Pair", timeouts::kPair, nullptr,
                              [then = std::move(then)](Outcome<Array> reply) {
                                  then(reply ? PairingStatus::Paired : pairing_status_of(reply.error()));
                              });
    }

    std::vector<ReleaseStep> release_steps() override {
        return {ReleaseStep{"stop_notify", [this]() -> Outcome<Unit> {
                                std::vector<std::string> paths;
                                {
                                    std::lock_guard guard(mutex_);
                                    paths.swap(subscribed_);
                                }
                                for (const auto& path : paths) stop_notify(objects_, path);
                                return Unit{};
                            }}};
    }

private:
    void call(const char* member, std::chrono::seconds timeout, Then<Unit> then) {
        objects_->bus()->call(path_, kDeviceInterface, member, timeout, nullptr,
                              [then = std::move(then)](Outcome<Array> reply) {
                                  if (!reply) return then(Err{std::move(reply).error()});
                                  then(Unit{});
                              });
    }

    std::optional<std::string> path_of(const Characteristic& wanted) const {
        for (const auto& [path, characteristic] : objects_->characteristics(path_))
            if (characteristic == wanted) return path;
        return std::nullopt;
    }

    const std::shared_ptr<Objects> objects_;
    const Address address_;
    const std::string path_;
    std::mutex mutex_;
    std::vector<std::string> subscribed_;
};

}  // namespace

std::shared_ptr<DeviceBackend> make_device(std::shared_ptr<Objects> objects, const Address& address) {
    return std::make_shared<Device>(std::move(objects), address);
}

}  // namespace ble_platform::bluez
