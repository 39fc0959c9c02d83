#include "testing/mock_ota_state.hpp"

#include "never_destroyed.hpp"

namespace tolvo_sdk::testing {

GuardedMockOtaState& global_mock_ota_state() {
    return qv_ble_core::never_destroyed<GuardedMockOtaState>();
}

}  // namespace tolvo_sdk::testing
