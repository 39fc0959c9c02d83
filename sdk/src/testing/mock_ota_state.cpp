#include "testing/mock_ota_state.hpp"

#include "core/never_destroyed.hpp"

namespace tolvo_sdk::testing {

GuardedMockOtaState& global_mock_ota_state() {
    return tolvo_sdk::core::never_destroyed<GuardedMockOtaState>();
}

}  // namespace tolvo_sdk::testing
