#include "core/shutdown.hpp"

#include <atomic>

namespace tolvo_sdk::core {
namespace {
std::atomic<bool> exiting{false};
}

bool interpreter_exiting() { return exiting.load(std::memory_order_acquire); }
void mark_interpreter_exiting() { exiting.store(true, std::memory_order_release); }

}  // namespace tolvo_sdk::core
