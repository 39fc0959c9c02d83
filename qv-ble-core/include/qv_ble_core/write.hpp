#pragma once
// Writes to the headset's write characteristic in chunks of MTU − 3 bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv_ble_core::write {

// Never reports a failure: failures are logged, and `done` runs in every case.
// `without_response` chooses the write command (WRITE_WITHOUT_RESPONSE) over the request (WRITE).
void write_value(const std::string& device_id, std::vector<std::uint8_t> data, bool without_response,
                 std::function<void()> done);

}  // namespace qv_ble_core::write
