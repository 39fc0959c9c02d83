// The module lays the routes for what devices send at import; the tests' process does the
// same before the first test, so records reach the dispatchers and the algorithm sinks.
// The sink's slot is constant-initialised, so the order of static initialisation is no matter.

#include "wiring/message_routes.hpp"

namespace {

[[maybe_unused]] const bool routes_laid = (tolvo_sdk::wiring::lay_message_routes(), true);

}  // namespace
