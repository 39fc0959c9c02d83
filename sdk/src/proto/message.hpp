#pragma once
// A decoded frame payload, and the interface of the handlers the parser offers it to.

#include <string>
#include <string_view>
#include <variant>

#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::proto {

using TolvoMessage = std::variant<tolvo::TolvoReq, tolvo::TolvoResp>;

// The log form: "TolvoReq(TolvoReq { ... })" or "TolvoResp(TolvoResp { ... })".
std::string debug_string(const TolvoMessage& message);

class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // Runs under the device parser's lock, on any thread: must neither block nor call into
    // Python. True keeps the message from the handlers after this one.
    virtual bool handle(std::string_view device_id, const TolvoMessage& message) = 0;
};

}  // namespace tolvo_sdk::proto
