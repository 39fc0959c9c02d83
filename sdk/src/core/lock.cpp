#include "core/lock.hpp"

#include <memory>
#include <string>
#include <vector>

#include "core/log_buffer.hpp"

namespace tolvo_sdk::core {
namespace {

struct PendingRecord {
    const Logger* logger;
    Level level;
    std::string message;
    std::unique_ptr<LogAttachment> attachment;
};

thread_local int locks_held = 0;
thread_local int record_holds = 0;
thread_local std::vector<PendingRecord> pending;

void flush_pending() {
    // Writing may log again (the sink's own records), so drain a detached batch.
    while (!pending.empty()) {
        auto batch = std::move(pending);
        pending.clear();
        for (auto& record : batch)
            record.logger->write(record.level, std::move(record.message), std::move(record.attachment));
    }
}

}  // namespace

int tracked_locks_held() {
    return locks_held;
}

bool records_held_back() {
    return locks_held + record_holds > 0;
}

namespace detail {

void note_lock_acquired() {
    ++locks_held;
}

void note_lock_released() {
    if (--locks_held == 0 && record_holds == 0 && !pending.empty()) flush_pending();
}

void note_records_held() {
    ++record_holds;
}

void note_records_released() {
    if (--record_holds == 0 && locks_held == 0 && !pending.empty()) flush_pending();
}

void buffer_record(const Logger& logger, Level level, std::string message,
                   std::unique_ptr<LogAttachment> attachment) {
    pending.push_back(PendingRecord{&logger, level, std::move(message), std::move(attachment)});
}

}  // namespace detail
}  // namespace tolvo_sdk::core
