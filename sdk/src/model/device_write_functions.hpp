#pragma once
// The devices' own write functions (`device_write_callbacks`): set by the callback
// transport, looked up by the write path. Independent of the registry: a device may have
// a write function without being registered, and the reverse.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvo_sdk::model {

using WriteFunction = std::function<void(const std::string& device_id, std::span<const std::uint8_t> chunk)>;

// Replaces the function already stored under `id`.
void set_device_write_function(std::string_view id, std::shared_ptr<const WriteFunction> write);
void remove_device_write_function(std::string_view id);
// A shared copy taken under the map's read lock, so the caller calls it with no lock held
// and the function may itself set or remove write functions.
std::shared_ptr<const WriteFunction> find_device_write_function(std::string_view id);

}  // namespace tolvo_sdk::model
