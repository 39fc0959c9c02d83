#pragma once
// One firmware update run: reset, load, checksums, OTA start, the device-driven upload,
// verify, apply and reboot.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "dfu/progress.hpp"
#include "dfu/types.hpp"

namespace tolvo_sdk::dfu {

using DfuOutcome = core::Status<DfuError>;

// The flow's fixed pauses; only tests shorten them.
struct DfuPauses {
    std::chrono::milliseconds after_reset{500};
    std::chrono::milliseconds before_start_retry{1500};
    std::chrono::milliseconds after_start{500};
    std::chrono::milliseconds after_verify{2000};
    std::chrono::milliseconds after_apply{1000};
    std::chrono::milliseconds after_reboot{3000};
};

// The data bytes of one segment never exceed this, so its frame stays within the protocol's
// 16-bit payload length.
inline constexpr std::uint64_t kMaxSegmentData = 65'535 - 64;

// The data bytes per segment for an MTU setting: the configured size when the MTU is 25 or
// less, else no more than MTU − 26; 0 when nothing fits.
std::uint64_t segment_size_for(std::size_t mtu, std::uint64_t configured);

// Starts a run on the calling thread's runtime (else the shared one); `done` gets its
// outcome on a runtime thread. A run for
// a device whose update is still running is refused at once and leaves that one alone.
void start_dfu_run(std::shared_ptr<DfuManagerRecord> record, std::string firmware_path, ProgressSink sink,
                   std::stop_token stop, std::function<void(DfuOutcome)> done, DfuPauses pauses = {});

}  // namespace tolvo_sdk::dfu
