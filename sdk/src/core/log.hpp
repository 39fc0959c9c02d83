#pragma once
// Log facade: every component logs through a `Logger` named by its target
// ("tolvo_sdk::model::device"). One process-wide sink receives the records; the
// Python module installs the bridge to `logging`, tests install a capturing sink.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tolvo_sdk::core {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// What a record may carry beside its text for the sink to show: the exception an
// application's callable raised, whose traceback the Python bridge prints beneath the text.
// Dropped on whichever thread drops its record.
class LogAttachment {
public:
    virtual ~LogAttachment() = default;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Most verbose level the target wants. May take the interpreter lock; never called
    // while the thread holds a tracked lock.
    virtual Level max_level(std::string_view target) = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
    // A record with an attachment, which the sink takes over so that it can release it where
    // that is safe. A sink that cannot show attachments writes the text alone.
    virtual void write_attached(Level level, std::string_view target, std::string_view message,
                                std::unique_ptr<LogAttachment> /*attachment*/) {
        write(level, target, message);
    }
};

// Installs the process's one sink; false when one is already installed.
bool install_log_sink(std::unique_ptr<LogSink> sink);
// Replaces the sink and forgets every cached level; for tests only.
void replace_log_sink_for_tests(std::unique_ptr<LogSink> sink);

class Logger {
public:
    explicit constexpr Logger(std::string_view target) : target_(target) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::string_view target() const { return target_; }

    // True when a record of `level` would be written. The target's level is asked of
    // the sink once and cached; a disabled record costs one atomic load.
    bool enabled(Level level) const {
        const auto cached = cached_level_.load(std::memory_order_relaxed);
        if (cached >= 0) return static_cast<int>(level) <= cached;
        return resolve_enabled(level);
    }

    void write(Level level, std::string message, std::unique_ptr<LogAttachment> attachment = nullptr) const;

    template <typename... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(level)) write(level, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Debug, format, std::forward<Args>(args)...);
    }

private:
    friend struct LoggerCache;
    bool resolve_enabled(Level level) const;

    std::string_view target_;
    // -1: not asked yet; else the numeric value of the most verbose level enabled (0: none).
    mutable std::atomic<int> cached_level_{-1};
    mutable std::atomic<bool> registered_{false};
    mutable const Logger* next_ = nullptr;
};

}  // namespace tolvo_sdk::core
