// The set-up's connection step. The platform offers no BLE central yet: without an adapter
// the step fails as a connection attempt does, and with one there is nothing to connect
// through, which fails it as well rather than pretending the headset is connected.

#include "adapter.hpp"
#include "core/log.hpp"
#include "model/commands_setup.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::ble::lib"};

constexpr const char* kNoAdapter = "No central adapter available.";
constexpr const char* kNoConnection = "BLE connections are not supported on this platform";

}  // namespace

void connect_headset(std::string, std::stop_token, ConnectDone done) {
    const char* failure = qv_ble_core::get_central_adapter() ? kNoConnection : kNoAdapter;
    log.error("{}", failure);
    done(core::Err{std::string(failure)});
}

}  // namespace tolvo_sdk::model
