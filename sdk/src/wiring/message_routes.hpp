#pragma once
// What devices send goes to the application's callbacks, through their dispatchers, and to
// the algorithm sinks. The module lays these routes at import, before any device exists.

#include "model/message_handler.hpp"

namespace tolvo_sdk::wiring {

model::DeviceMessageSink& application_sink();
// Idempotent.
void lay_message_routes();

}  // namespace tolvo_sdk::wiring
