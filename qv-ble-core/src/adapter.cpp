#include "qv_ble_core/adapter.hpp"

#include <mutex>
#include <shared_mutex>

#include "central_events.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::adapter"};

using tolvo_sdk::core::Err;

struct CentralAdapter {
    tolvo_sdk::core::SharedMutex mutex;
    std::shared_ptr<Adapter> adapter;
    // True while the stored adapter's event listener runs.
    std::shared_ptr<std::atomic<bool>> listening;
};

CentralAdapter& central() {
    return tolvo_sdk::core::never_destroyed<CentralAdapter>();
}

// Fetches the information texts of the adapters after the first (logged at Debug), in order.
void log_other_adapters(std::vector<std::shared_ptr<Adapter>> adapters, std::size_t index, StatusDone done) {
    if (index >= adapters.size() || !log.enabled(tolvo_sdk::core::Level::Debug))
        return done(tolvo_sdk::core::Unit{});
    auto adapter = adapters[index];
    adapter->info([adapters = std::move(adapters), index,
                   done = std::move(done)](ble_platform::Outcome<std::string> info) mutable {
        if (!info) return done(Err{info.error().text});
        log.debug("Other adapter: {}", *info);
        log_other_adapters(std::move(adapters), index + 1, std::move(done));
    });
}

void keep(std::shared_ptr<Adapter> chosen) {
    std::shared_ptr<Adapter> old;
    {
        std::unique_lock lock(central().mutex);
        auto& state = central();
        if (state.listening && state.listening->load()) {
            // The stored adapter's listener still hears its events: a second would double them.
            log.info("Central adapter initialized.");
            return;
        }
        old = std::exchange(state.adapter, chosen);
        state.listening = std::make_shared<std::atomic<bool>>(true);
        log.info("Central adapter initialized.");
        start_central_event_listener(chosen, state.listening);
    }
}

}  // namespace

std::shared_ptr<Adapter> get_central_adapter() {
    std::shared_lock lock(central().mutex);
    return central().adapter;
}

void set_central_adapter(std::shared_ptr<Adapter> adapter) {
    if (!adapter) return;
    {
        std::unique_lock lock(central().mutex);
        adapter.swap(central().adapter);
    }
}

namespace adapter {

void init_central_adapter(StatusDone done) {
    log.debug("Initializing central adapter...");
    auto manager = ble_platform::create_manager();
    if (!manager) return done(Err{manager.error().text});
    log.debug("Bluetooth manager: {}", (*manager)->debug_string());
    (*manager)->adapters([manager = *manager, done = std::move(done)](
                             ble_platform::Outcome<std::vector<std::shared_ptr<Adapter>>> adapters) mutable {
        if (!adapters) return done(Err{adapters.error().text});
        if (log.enabled(tolvo_sdk::core::Level::Debug)) {
            std::string listed;
            for (const auto& a : *adapters) listed += (listed.empty() ? "" : ", ") + a->debug_string();
            log.debug("Bluetooth adapters: [{}]", listed);
        }
        if (adapters->empty()) return done(Err{std::string("No Bluetooth adapters found.")});
        auto chosen = adapters->front();
        auto finish = [chosen, all = *adapters, done]() mutable {
            log_other_adapters(std::move(all), 1, [chosen, done = std::move(done)](Status logged) {
                if (!logged) return done(std::move(logged));
                keep(chosen);
                done(tolvo_sdk::core::Unit{});
            });
        };
        if (!log.enabled(tolvo_sdk::core::Level::Info)) return finish();
        chosen->info([finish = std::move(finish), done](ble_platform::Outcome<std::string> info) mutable {
            if (!info) return done(Err{info.error().text});
            log.info("Using adapter: {}", *info);
            finish();
        });
    });
}

}  // namespace adapter
}  // namespace qv_ble_core
