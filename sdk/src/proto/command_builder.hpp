#pragma once
// The command builder every device command sends through: logs the request, then frames it.

#include <cstdint>
#include <optional>

#include "proto/msg_builder.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::proto {

struct BuiltCommand {
    std::uint32_t msg_id;
    Frame frame;
};

// Nothing when the request is too long to frame; the send then fails.
std::optional<BuiltCommand> build_command(tolvo::TolvoReq request);

}  // namespace tolvo_sdk::proto
