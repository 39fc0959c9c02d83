#pragma once
// Names for the OTA log texts. Out-of-range values read as the enum's 0 value, so an
// unknown error code is written "None", an unknown state "None" and an unknown result "Err".

#include <cstdint>
#include <string_view>

namespace tolvo_sdk::proto::tolvo {

std::string_view format_err_code(std::uint32_t value);
std::string_view format_ota_state(std::uint32_t value);
std::string_view format_ota_result(std::uint32_t value);

}  // namespace tolvo_sdk::proto::tolvo
