#include "adapter.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/lock.hpp"
#include "core/never_destroyed.hpp"

namespace qv_ble_core {
namespace {

struct CentralAdapter {
    tolvo_sdk::core::SharedMutex mutex;
    std::shared_ptr<Adapter> adapter;
};

CentralAdapter& central() {
    return tolvo_sdk::core::never_destroyed<CentralAdapter>();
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

}  // namespace qv_ble_core
