#pragma once
// The system bus through sd-bus, driven from the runtime: its descriptor and time-out are
// waited on by the runtime's workers, and every sd-bus call happens on one strand, so no
// thread is held per call. Replies and signals reach their handlers on that strand; a
// handler must not block.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ble-platform/bluez/value.hpp"
#include "ble-platform/platform.hpp"

struct sd_bus_message;
struct sd_bus;

namespace ble_platform::bluez {

inline constexpr const char* kBluezService = "org.bluez";

struct Signal {
    std::string path;
    std::string interface;
    std::string member;
    Array body;
};

using AppendArguments = std::function<int(sd_bus_message*)>;
using ReplyHandler = std::function<void(Outcome<Array>)>;
using SignalHandler = std::function<void(const Signal&)>;

class Bus : public std::enable_shared_from_this<Bus> {
    struct Private {};

public:
    // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    static Outcome<std::shared_ptr<Bus>> open_system();

    Bus(Private, sd_bus* bus);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Calls a method of BlueZ's; `append` adds the arguments. Without an answer within
    // `timeout` the reply is an error that says so (Error::timed_out), and a late answer is
    // dropped.
    void call(std::string path, std::string interface, std::string member, std::chrono::seconds timeout,
              AppendArguments append, ReplyHandler reply);
    // Signals matching `rule` reach `handler` until the handle goes. Installed before any
    // call made after this one.
    std::shared_ptr<void> match(std::string rule, SignalHandler handler);
    // Called once, on the strand, when the connection breaks.
    void on_broken(std::function<void()> handler);
    // Called on the strand each time the messages that had arrived have all been handled,
    // so their handlers can pass on what they gathered in one go.
    void after_dispatch(std::function<void()> handler);
    bool broken() const;

    struct Driver;

private:
    void post(std::function<void()> work);

    std::unique_ptr<Driver> driver_;
};

// The ATT error code in a BlueZ error text ("... ATT error: 0x05"), if it has one.
std::optional<std::uint8_t> att_code_in(std::string_view text);

}  // namespace ble_platform::bluez
