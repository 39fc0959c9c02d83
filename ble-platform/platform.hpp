#pragma once
// The platform BLE layer: the operations, events and errors the BLE core uses. Every
// operation is asynchronous and completes its continuation exactly once, never on a runtime
// worker thread (the continuation may call into Python) and never under a lock of ours.
//
// What is written once here for every platform: pairing on demand with one retry of the
// failed GATT operation, service discovery with a time-out and the cached fallback, a lost
// link reported as DeviceDisconnected, the release of a device, scans without a service
// filter. A platform supplies only the narrow back end of backend.hpp.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/broadcast_channel.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace ble_platform {

using tolvo_sdk::core::Unit;
using tolvo_sdk::core::Uuid;
using Address = std::array<std::uint8_t, 6>;
using Bytes = std::vector<std::uint8_t>;

struct Error {
    Error(std::string text_, std::optional<std::uint8_t> att_code_ = std::nullopt)
        : text(std::move(text_)), att_code(att_code_) {}

    // The platform gave no answer in time: the operation may still go on there.
    static Error timeout(std::string text_) {
        Error error(std::move(text_));
        error.timed_out = true;
        return error;
    }

    std::string text;
    // The attribute-protocol error code, when the platform names one.
    std::optional<std::uint8_t> att_code;
    bool timed_out = false;

    const std::string& message() const { return text; }
};

template <typename T>
using Outcome = tolvo_sdk::core::Result<T, Error>;
template <typename T>
using Then = std::function<void(Outcome<T>)>;

inline constexpr std::uint8_t kWriteWithoutResponse = 0x04;
inline constexpr std::uint8_t kWrite = 0x08;
inline constexpr std::uint8_t kNotify = 0x10;
inline constexpr std::uint8_t kIndicate = 0x20;

struct Characteristic {
    Uuid uuid;
    Uuid service;
    std::uint8_t properties = 0;

    bool has(std::uint8_t property) const { return (properties & property) != 0; }
    // Ordered by characteristic UUID, then service UUID.
    auto operator<=>(const Characteristic&) const = default;
};

struct Properties {
    std::optional<std::string> local_name;
    std::optional<std::int16_t> rssi;
    std::vector<Uuid> services;
};

struct Notification {
    Uuid uuid;
    Bytes value;
};

enum class WriteType { WithResponse, WithoutResponse };
enum class RadioState { Unknown, PoweredOn, PoweredOff };

namespace event {
struct DeviceDiscovered {
    Address address;
};
struct DeviceUpdated {
    Address address;
};
struct DeviceConnected {
    Address address;
};
struct DeviceDisconnected {
    Address address;
};
struct DeviceServicesModified {
    Address address;
};
struct ManufacturerData {
    Address address;
    std::map<std::uint16_t, Bytes> data;
};
struct ServiceData {
    Address address;
    std::map<Uuid, Bytes> data;
};
struct Services {
    Address address;
    std::vector<Uuid> services;
};
struct RssiUpdate {
    Address address;
    std::int16_t rssi;
};
struct StateUpdate {
    RadioState state;
};
}  // namespace event

using Event = std::variant<event::DeviceDiscovered, event::DeviceUpdated, event::DeviceConnected,
                           event::DeviceDisconnected, event::DeviceServicesModified, event::ManufacturerData,
                           event::ServiceData, event::Services, event::RssiUpdate, event::StateUpdate>;

using EventReceiver = tolvo_sdk::core::BroadcastChannel<Event>::Receiver;
using NotificationReceiver = tolvo_sdk::core::BroadcastChannel<Notification>::Receiver;

// Debug forms used in the core's log records.
std::string debug_string(const Address& address);  // PeripheralId(AA:BB:CC:DD:EE:FF)
std::string debug_string(const Characteristic& characteristic);
std::string debug_string(const std::map<std::uint16_t, Bytes>& manufacturer_data);
std::string debug_string(RadioState state);

class DeviceBackend;
class AdapterBackend;
class ManagerBackend;

class Peripheral {
public:
    explicit Peripheral(std::shared_ptr<DeviceBackend> backend);
    // Releases the device in the platform; a failing step is logged and the rest go on.
    ~Peripheral();
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    Address address() const;
    // Nothing when the platform holds no properties for the device.
    void properties(Then<std::optional<Properties>> then);
    // A connection attempt the platform leaves unanswered is disconnected before it fails, so
    // that the link cannot come up later behind the caller's back.
    void connect(Then<Unit> then);
    // Uncached, with a time-out; when it runs out, the cached services and characteristics.
    void discover_services(Then<Unit> then);
    std::vector<Characteristic> characteristics() const;
    void subscribe(const Characteristic& characteristic, Then<Unit> then);
    void read(const Characteristic& characteristic, Then<Bytes> then);
    void write(const Characteristic& characteristic, Bytes value, WriteType type, Then<Unit> then);
    // Notifications of the subscribed characteristics while the link stays up: the stream
    // ends when the link goes down.
    Outcome<NotificationReceiver> notifications();
    // Which link notifications() streams from: a new number each time the link comes up.
    std::uint64_t link_number() const;
    void disconnect(Then<Unit> then);

    // For the adapter: the link came up or went down; notified values, in order.
    void link_changed(bool up);
    bool link_up() const;
    void notify(std::vector<Notification> notifications);
    // Notified values the slowest listener has yet to take.
    std::size_t backlog() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Adapter {
public:
    explicit Adapter(std::shared_ptr<AdapterBackend> backend);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    void info(Then<std::string> then);
    // Events from now on; the stream ends when the adapter goes away.
    Outcome<EventReceiver> events();
    // Service filter: the core passes none, so every device is reported.
    void start_scan(std::vector<Uuid> service_filter, Then<Unit> then);
    void stop_scan(Then<Unit> then);
    // The one peripheral object of `address` while anyone holds it.
    void peripheral(const Address& address, Then<std::shared_ptr<Peripheral>> then);
    // Devices the adapter keeps an entry for: at most one more than those still held.
    std::size_t peripheral_entries() const;
    std::string debug_string() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Manager {
public:
    explicit Manager(std::shared_ptr<ManagerBackend> backend);
    // In a stable order; the first is the one to use.
    void adapters(Then<std::vector<std::shared_ptr<Adapter>>> then);
    std::string debug_string() const;

private:
    std::shared_ptr<ManagerBackend> backend_;
};

// The platform's manager. Fails where the platform's BLE stack cannot be reached.
Outcome<std::shared_ptr<Manager>> create_manager();

}  // namespace ble_platform
