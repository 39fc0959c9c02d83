#pragma once
// A burst's commands share one pass of the write path and of the reply deliveries: their
// frames go out once every body has run, and their replies complete after that.

#include <functional>

namespace tolvo_sdk::python {

void run_command_burst(const std::function<void()>& run_bodies, const std::function<void()>& wake_loops);

}  // namespace tolvo_sdk::python
