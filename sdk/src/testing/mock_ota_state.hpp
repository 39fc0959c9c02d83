#pragma once
// The simulated headset's firmware-update state: what the last start request announced and
// the image received since. One process-wide instance serves the mock command responder;
// the mock firmware-update transport makes one of its own per installation.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/lock.hpp"

namespace tolvo_sdk::testing {

struct MockOtaState {
    std::string expected_md5;     // as announced: hexadecimal text
    std::string expected_sha256;  // as announced
    std::vector<std::uint8_t> image;
    std::uint32_t total_size = 0;
    std::uint32_t received = 0;  // end offset of the last data segment
    std::uint32_t state = 0;     // an OtaState number
};

// A MockOtaState behind its own lock. Records logged while the lock is held are written
// after its release, so a thread that waits for the lock holding the interpreter lock
// never blocks one that holds it.
class GuardedMockOtaState {
public:
    template <typename Body>
    decltype(auto) with_locked(Body&& body) {
        std::lock_guard guard(mutex_);
        return body(state_);
    }

private:
    core::Mutex mutex_;
    MockOtaState state_;
};

// Created empty on first use; never reset.
GuardedMockOtaState& global_mock_ota_state();

}  // namespace tolvo_sdk::testing
