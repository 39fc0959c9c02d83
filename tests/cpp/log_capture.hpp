#pragma once
// Test sink that records every record written, for tests that check log texts.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace tolvo_sdk::testing {

struct CapturedRecord {
    core::Level level;
    std::string target;
    std::string message;
};

class CaptureSink : public core::LogSink {
public:
    core::Level max_level(std::string_view) override { return core::Level::Debug; }
    void write(core::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard guard(mutex_);
        records_.push_back({level, std::string(target), std::string(message)});
    }
    std::vector<CapturedRecord> records() const {
        std::lock_guard guard(mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        records_.clear();
    }
    // Messages of `level` and `target` (any target when empty), in order.
    std::vector<std::string> messages(core::Level level, std::string_view target = {}) const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level && (target.empty() || r.target == target)) out.push_back(r.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// Installs a fresh capture sink for the scope of a test and returns it.
inline CaptureSink& capture_logs() {
    auto sink = std::make_unique<CaptureSink>();
    auto& ref = *sink;
    core::replace_log_sink_for_tests(std::move(sink));
    return ref;
}

}  // namespace tolvo_sdk::testing
