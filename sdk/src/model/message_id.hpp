#pragma once
// The process-wide message id counter shared by every request and firmware segment.

#include <cstdint>

namespace tolvo_sdk::model {

// The counter's value, advancing it in the same atomic step. Starts at 1; when it wraps
// it skips 0, which the headset's own reports carry, so no request can be taken for one.
std::uint32_t next_message_id();

// Moves the counter, so tests can reach the wrap without four billion requests.
void set_next_message_id_for_tests(std::uint32_t next);

}  // namespace tolvo_sdk::model
