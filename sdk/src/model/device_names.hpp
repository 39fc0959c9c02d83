#pragma once
// The headset family's names: the short form shown in logs and to the application, and
// the test that tells an advertised name of the family.

#include <optional>
#include <string>
#include <string_view>

namespace tolvo_sdk::model {

// The short form for a device with this id and (optional) stored name.
std::string short_name_of(std::string_view id, const std::optional<std::string>& name);

bool is_tolvo_device_name(std::string_view name);

}  // namespace tolvo_sdk::model
