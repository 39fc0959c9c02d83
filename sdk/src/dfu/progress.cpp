/*
 * Delivers DFU progress to an optional sink and drops repeats. A report passes the filter only
 * when its state or its rounded percentage differs from the last report admitted.
 */
#include "dfu/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvo_sdk::dfu {

void emit_dfu_progress(const ProgressSink& sink, DfuState state, DfuStats stats, std::string message,
                       std::function<void()> delivered) {
    // With no sink, the delivered callback runs at once, as it would after a sink had delivered
    // the report.
    if (!sink) return delivered();
    sink(DfuProgress{std::move(stats), std::move(message), state}, std::move(delivered));
}

std::int32_t whole_percent(const DfuStats& stats) {
    if (stats.file_size == 0) return 0;
    // For example, 1,005 of 2,000 bytes gives 50.25, which rounds to 50. The clamp keeps the cast
    // defined when uploaded_bytes far exceeds file_size.
    const double rounded = std::round(static_cast<double>(stats.uploaded_bytes) / stats.file_size * 100.0);
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::clamp(rounded, kMin, kMax));
}

bool ProgressFilter::admit(const DfuProgress& progress) {
    const auto percent = whole_percent(progress.stats);
    std::lock_guard guard(mutex_);
    if (progress.state == last_state_ && percent == last_percent_) return false;
    last_state_ = progress.state;
    last_percent_ = percent;
    return true;
}

}  // namespace tolvo_sdk::dfu
