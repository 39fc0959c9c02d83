#pragma once
// Progress reports of a run: where they go, and which of them an application sees.

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/lock.hpp"
#include "core/result.hpp"
#include "dfu/types.hpp"

namespace tolvo_sdk::dfu {

// Takes each report of a run in order and calls `delivered` once done with it, at once or
// later from another thread; the run waits for that before it goes on.
using ProgressSink = std::function<void(DfuProgress progress, std::function<void()> delivered)>;

// Without a sink the report is dropped and `delivered` called at once.
void emit_dfu_progress(const ProgressSink& sink, DfuState state, DfuStats stats, std::string message,
                       std::function<void()> delivered);

// The whole percent of a report: 0 for an empty file, else rounded half away from zero and
// held to the 32-bit range.
std::int32_t whole_percent(const DfuStats& stats);

// Lets a report through only when its state or its whole percent differs from the last one
// let through; the first always passes.
class ProgressFilter {
public:
    bool admit(const DfuProgress& progress);

private:
    core::Mutex mutex_;
    DfuState last_state_ = DfuState::LoadingFile;
    std::int32_t last_percent_ = -10;
};

}  // namespace tolvo_sdk::dfu
