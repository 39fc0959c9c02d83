#include "connect.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::connect"};

struct MtuSetting {
    tolvo_sdk::core::SharedMutex mutex;
    std::size_t mtu = kDefaultMtu;
};

MtuSetting& setting() {
    return tolvo_sdk::core::never_destroyed<MtuSetting>();
}

}  // namespace

std::size_t get_mtu() {
    std::shared_lock lock(setting().mutex);
    return setting().mtu;
}

void set_mtu(std::size_t mtu) {
    if (mtu < kMinMtu) {
        log.warn("MTU value too small, ignoring.");
        return;
    }
    if (mtu > kMaxMtu) {
        log.warn("MTU value too large, ignoring.");
        return;
    }
    std::unique_lock lock(setting().mutex);
    setting().mtu = mtu;
}

}  // namespace qv_ble_core
