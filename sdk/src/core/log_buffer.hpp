#pragma once
#include <memory>
#include <string>

#include "core/log.hpp"

namespace tolvo_sdk::core::detail {

// Holds a record made under a tracked lock until the thread's last tracked lock is released.
void buffer_record(const Logger& logger, Level level, std::string message,
                   std::unique_ptr<LogAttachment> attachment);

}  // namespace tolvo_sdk::core::detail
