#include "model/message_id.hpp"

#include <atomic>

namespace tolvo_sdk::model {
namespace {

std::atomic<std::uint32_t> next_id{1};

}  // namespace

std::uint32_t next_message_id() {
    for (;;) {
        const auto id = next_id.fetch_add(1, std::memory_order_relaxed);
        if (id != 0) return id;
    }
}

void set_next_message_id_for_tests(std::uint32_t next) {
    next_id.store(next, std::memory_order_relaxed);
}

}  // namespace tolvo_sdk::model
