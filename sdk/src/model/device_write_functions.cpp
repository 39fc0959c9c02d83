#include "model/device_write_functions.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/lock.hpp"
#include "core/never_destroyed.hpp"

namespace tolvo_sdk::model {
namespace {

struct WriteFunctionMap {
    core::SharedMutex mutex;
    std::map<std::string, std::shared_ptr<const WriteFunction>, std::less<>> functions;
};

WriteFunctionMap& write_functions() {
    return tolvo_sdk::core::never_destroyed<WriteFunctionMap>();
}

}  // namespace

void set_device_write_function(std::string_view id, std::shared_ptr<const WriteFunction> write) {
    auto& map = write_functions();
    std::shared_ptr<const WriteFunction> replaced;
    {
        std::unique_lock lock(map.mutex);
        auto& slot = map.functions[std::string(id)];
        replaced = std::exchange(slot, std::move(write));
    }
    // `replaced` goes here, after the lock: dropping it may release a Python callable.
}

void remove_device_write_function(std::string_view id) {
    auto& map = write_functions();
    std::shared_ptr<const WriteFunction> removed;
    {
        std::unique_lock lock(map.mutex);
        if (auto found = map.functions.find(id); found != map.functions.end()) {
            removed = std::move(found->second);
            map.functions.erase(found);
        }
    }
}

std::shared_ptr<const WriteFunction> find_device_write_function(std::string_view id) {
    auto& map = write_functions();
    std::shared_lock lock(map.mutex);
    const auto found = map.functions.find(id);
    return found == map.functions.end() ? nullptr : found->second;
}

}  // namespace tolvo_sdk::model
