// The module lays the routes for what devices send at import; the tests' process does the
// same before the first test, so records reach the dispatchers and the algorithm sinks.

#include <gtest/gtest.h>

#include "wiring/message_routes.hpp"

namespace {

class MessageRoutes final : public ::testing::Environment {
public:
    void SetUp() override { tolvo_sdk::wiring::lay_message_routes(); }
};

[[maybe_unused]] const auto* const routes = ::testing::AddGlobalTestEnvironment(std::make_unique<MessageRoutes>().release());

}  // namespace
