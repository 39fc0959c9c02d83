#include "ble-platform/bluez/bus.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <charconv>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace ble_platform::bluez {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::bluez::bus"};

using tolvo_sdk::core::Err;
using Strand = asio::strand<asio::io_context::executor_type>;

// sd-bus calls back through a plain pointer; the slot frees it when the slot goes.
struct CallContext {
    ReplyHandler reply;
    // The calls in flight, which a broken connection fails; a context leaves when freed.
    std::shared_ptr<std::set<CallContext*>> in_flight;
    std::string member;
    std::chrono::seconds timeout;
    // Taken before the call is queued, so never later than sd-bus's own.
    std::chrono::steady_clock::time_point deadline;

    // sd-bus answers a call that ran out of time with NoReply, as dbus-daemon does one whose
    // recipient left without answering: only the first comes at the deadline.
    bool timed_out(const sd_bus_error* error) const {
        return sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) &&
               std::chrono::steady_clock::now() >= deadline;
    }
};
struct MatchContext {
    SignalHandler handler;
};

template <typename Context>
void delete_context(void* userdata) {
    delete static_cast<Context*>(userdata);
}

void delete_call(void* userdata) {
    auto* context = static_cast<CallContext*>(userdata);
    context->in_flight->erase(context);
    delete context;
}

Error error_of(const sd_bus_error* error, int r) {
    if (error && sd_bus_error_is_set(error)) {
        std::string text = fmt::format("{}: {}", error->name, error->message ? error->message : "");
        return Error{std::move(text), att_code_in(error->message ? error->message : "")};
    }
    return Error{fmt::format("D-Bus failure: {}", std::strerror(-r))};
}

Outcome<Array> body_of(sd_bus_message* message) {
    Array body;
    while (!sd_bus_message_at_end(message, true)) {
        Value value;
        if (const int r = read_value(message, value); r < 0) return Err{error_of(nullptr, r)};
        body.push_back(std::move(value));
    }
    return body;
}

int on_reply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& context = *static_cast<CallContext*>(userdata);
    if (!context.reply) return 0;
    if (const auto* error = sd_bus_message_get_error(message)) {
        if (context.timed_out(error))
            context.reply(Err{Error::timeout(fmt::format("{} timed out: BlueZ gave no answer within {} s",
                                                         context.member, context.timeout.count()))});
        else
            context.reply(Err{error_of(error, -EIO)});
        return 0;
    }
    context.reply(body_of(message));
    return 0;
}

int on_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& context = *static_cast<MatchContext*>(userdata);
    auto body = body_of(message);
    if (!body) return 0;
    const char* path = sd_bus_message_get_path(message);
    const char* interface = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    context.handler(
        Signal{path ? path : "", interface ? interface : "", member ? member : "", std::move(*body)});
    return 0;
}

}  // namespace

std::optional<std::uint8_t> att_code_in(std::string_view text) {
    constexpr std::string_view kMarker = "ATT error: 0x";
    const auto at = text.find(kMarker);
    if (at == text.npos) return std::nullopt;
    const auto digits = text.substr(at + kMarker.size());
    unsigned code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
    if (ec != std::errc{} || end == digits.data() || code > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(code);
}

struct Bus::Driver {
    Driver(sd_bus* b, asio::io_context& io)
        : bus(b), strand(asio::make_strand(io)), descriptor(io, ::dup(sd_bus_get_fd(b))), timer(io) {}
    ~Driver() {
        asio::error_code ignored;
        descriptor.close(ignored);
        sd_bus_flush_close_unref(bus);
    }

    // Handles everything sd-bus has to do now, then waits for what it wants next.
    void pump(const std::shared_ptr<Bus>& owner) {
        if (is_broken) return;
        for (;;) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) return break_down(r);
            if (r == 0) break;
        }
        for (auto& handler : dispatched_handlers) handler();
        arm(owner);
    }

    void arm(const std::shared_ptr<Bus>& owner) {
        const int events = sd_bus_get_events(bus);
        if (events < 0) return break_down(events);
        wait_for(owner, events & POLLIN, asio::posix::stream_descriptor::wait_read, read_armed);
        wait_for(owner, events & POLLOUT, asio::posix::stream_descriptor::wait_write, write_armed);
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
            timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
            timer.async_wait(
                asio::bind_executor(strand, [weak = std::weak_ptr<Bus>(owner)](asio::error_code ec) {
                    if (ec == asio::error::operation_aborted) return;
                    if (auto self = weak.lock()) self->driver_->pump(self);
                }));
        }
    }

    void wait_for(const std::shared_ptr<Bus>& owner, bool wanted,
                  asio::posix::stream_descriptor::wait_type type, bool& armed) {
        if (!wanted || armed) return;
        armed = true;
        descriptor.async_wait(type, asio::bind_executor(strand, [weak = std::weak_ptr<Bus>(owner),
                                                                 &armed](asio::error_code ec) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  armed = false;
                                  if (!ec) self->driver_->pump(self);
                              }));
    }

    void break_down(int r) {
        if (is_broken.exchange(true)) return;
        log.warn("The system bus connection broke: {}", std::strerror(-r));
        // sd-bus answers the calls in flight only when the peer closed the connection.
        for (auto* context : std::exchange(*in_flight, {}))
            std::exchange(context->reply, nullptr)(Err{error_of(nullptr, r)});
        auto handlers = std::move(broken_handlers);
        for (auto& handler : handlers) handler();
    }

    sd_bus* bus;
    Strand strand;
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer timer;
    bool read_armed = false;
    bool write_armed = false;
    std::atomic<bool> is_broken{false};
    std::vector<std::function<void()>> broken_handlers;
    std::shared_ptr<std::set<CallContext*>> in_flight = std::make_shared<std::set<CallContext*>>();
    std::vector<std::function<void()>> dispatched_handlers;
};

Outcome<std::shared_ptr<Bus>> Bus::open_system() {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0)
        return Err{Error{fmt::format("Could not connect to the system bus: {}", std::strerror(-r))}};
    auto bus = std::make_shared<Bus>(Private{}, raw);
    bus->post([] {});
    return bus;
}

Bus::Bus(Private, sd_bus* bus)
    : driver_(std::make_unique<Driver>(
          bus, qv_ble_core::runtime::io_context(qv_ble_core::runtime::shared_runtime()))) {}

Bus::~Bus() = default;

void Bus::post(std::function<void()> work) {
    asio::post(driver_->strand, [self = shared_from_this(), work = std::move(work)] {
        work();
        self->driver_->pump(self);
    });
}

void Bus::call(std::string path, std::string interface, std::string member, std::chrono::seconds timeout,
               AppendArguments append, ReplyHandler reply) {
    post([this, path = std::move(path), interface = std::move(interface), member = std::move(member), timeout,
          append = std::move(append), reply = std::move(reply)]() mutable {
        if (driver_->is_broken) return reply(Err{Error{"The system bus connection broke"}});
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_method_call(driver_->bus, &message, kBluezService, path.c_str(),
                                               interface.c_str(), member.c_str());
        if (r >= 0 && append) r = append(message);
        sd_bus_slot* slot = nullptr;
        auto context =
            std::make_unique<CallContext>(CallContext{std::move(reply), driver_->in_flight, std::move(member),
                                                      timeout, std::chrono::steady_clock::now() + timeout});
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
        if (r >= 0)
            r = sd_bus_call_async(driver_->bus, &slot, message, on_reply, context.get(),
                                  static_cast<std::uint64_t>(usec));
        sd_bus_message_unref(message);
        if (r < 0) return context->reply(Err{error_of(nullptr, r)});
        sd_bus_slot_set_destroy_callback(slot, delete_call);
        sd_bus_slot_set_floating(slot, 1);
        driver_->in_flight->insert(context.release());
    });
}

std::shared_ptr<void> Bus::match(std::string rule, SignalHandler handler) {
    // The handle owns the slot; the slot is dropped on the strand, where sd-bus is used.
    struct Handle {
        std::weak_ptr<Bus> bus;
        std::atomic<sd_bus_slot*> slot{nullptr};
        ~Handle() {
            auto owner = bus.lock();
            auto* s = slot.load();
            if (!owner || !s) return;
            owner->post([s] { sd_bus_slot_unref(s); });
        }
    };
    auto handle = std::make_shared<Handle>();
    handle->bus = weak_from_this();
    std::weak_ptr<Handle> weak_handle = handle;
    // The slot is made on the strand before anything posted later; the handle may go first.
    post([this, weak_handle, rule = std::move(rule), handler = std::move(handler)]() mutable {
        auto context = std::make_unique<MatchContext>(MatchContext{std::move(handler)});
        sd_bus_slot* slot = nullptr;
        const int r =
            sd_bus_add_match_async(driver_->bus, &slot, rule.c_str(), on_signal, nullptr, context.get());
        if (r < 0) {
            log.warn("Could not watch the bus for {}: {}", rule, std::strerror(-r));
            return;
        }
        sd_bus_slot_set_destroy_callback(slot, delete_context<MatchContext>);
        context.release();
        if (auto h = weak_handle.lock())
            h->slot = slot;
        else
            sd_bus_slot_unref(slot);
    });
    return handle;
}

void Bus::on_broken(std::function<void()> handler) {
    post([this, handler = std::move(handler)]() mutable {
        if (driver_->is_broken) return handler();
        driver_->broken_handlers.push_back(std::move(handler));
    });
}

void Bus::after_dispatch(std::function<void()> handler) {
    post([this, handler = std::move(handler)]() mutable {
        driver_->dispatched_handlers.push_back(std::move(handler));
    });
}

bool Bus::broken() const {
    return driver_->is_broken.load();
}

}  // namespace ble_platform::bluez
