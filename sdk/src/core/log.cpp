#include "core/log.hpp"

#include <mutex>
#include <vector>

#include "core/lock.hpp"
#include "core/log_buffer.hpp"
#include "core/never_destroyed.hpp"

namespace tolvo_sdk::core {

struct LoggerCache {
    // Sinks are never destroyed, not even at exit: a record from a thread that outlives
    // static destruction may still be on its way to one.
    static std::vector<std::unique_ptr<LogSink>>& graveyard() {
        return never_destroyed<std::vector<std::unique_ptr<LogSink>>>();
    }
    static std::mutex& install_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static inline std::atomic<LogSink*> sink{nullptr};
    static inline std::atomic<const Logger*> resolved_head{nullptr};

    static void remember(const Logger& logger) {
        if (logger.registered_.exchange(true)) return;
        auto* head = resolved_head.load();
        do {
            logger.next_ = head;
        } while (!resolved_head.compare_exchange_weak(head, &logger));
    }

    static void forget_levels() {
        for (auto* logger = resolved_head.load(); logger != nullptr; logger = logger->next_)
            logger->cached_level_.store(-1);
    }
};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "UNKNOWN";
}

bool install_log_sink(std::unique_ptr<LogSink> sink) {
    std::lock_guard guard(LoggerCache::install_mutex());
    if (LoggerCache::sink.load() != nullptr) return false;
    LoggerCache::sink.store(sink.get());
    LoggerCache::graveyard().push_back(std::move(sink));
    return true;
}

void replace_log_sink_for_tests(std::unique_ptr<LogSink> sink) {
    std::lock_guard guard(LoggerCache::install_mutex());
    LoggerCache::sink.store(sink.get());
    if (sink) LoggerCache::graveyard().push_back(std::move(sink));
    LoggerCache::forget_levels();
}

bool Logger::resolve_enabled(Level level) const {
    auto* sink = LoggerCache::sink.load(std::memory_order_acquire);
    if (sink == nullptr) return false;
    // Asking the sink may need the interpreter lock: under a tracked lock, take the
    // record and decide when it is flushed.
    if (records_held_back()) return true;
    const auto max = static_cast<int>(sink->max_level(target_));
    LoggerCache::remember(*this);
    cached_level_.store(max, std::memory_order_relaxed);
    return static_cast<int>(level) <= max;
}

void Logger::write(Level level, std::string message, std::unique_ptr<LogAttachment> attachment) const {
    if (records_held_back()) {
        detail::buffer_record(*this, level, std::move(message), std::move(attachment));
        return;
    }
    if (!enabled(level)) return;
    auto* sink = LoggerCache::sink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    if (attachment)
        sink->write_attached(level, target_, message, std::move(attachment));
    else
        sink->write(level, target_, message);
}

}  // namespace tolvo_sdk::core
