#include "python/private_hooks.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "python/enums.hpp"
#include "python/py/deferred_release.hpp"
#include "python/py/errors.hpp"
#include "python/py/function.hpp"
#include "python/py/gil.hpp"
#include "python/py/process_lifetime.hpp"
#include "python/py/record_class.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python {
namespace {

// One parameter of every kind the converters know; returns what they made of each.
py::Ref echo_arguments(std::string text, std::uint8_t u8, std::uint16_t u16, std::uint32_t u32,
                       std::uint64_t u64, std::int16_t i16, std::int32_t i32, std::int64_t i64, double real,
                       float single, bool flag, std::vector<std::uint8_t> data, std::vector<double> numbers,
                       std::vector<std::string> texts, std::optional<std::uint32_t> maybe_u32,
                       py::SharedCallable callback, std::optional<std::string> maybe_text) {
    return py::to_python_tuple(text, u8, u16, u32, u64, i16, i32, i64, real, single, flag, data, numbers,
                               texts, maybe_u32, callback, maybe_text);
}

struct NamedLogger {
    explicit NamedLogger(std::string name) : target(std::move(name)) {}
    std::string target;
    core::Logger logger{target};
};

// Loggers link themselves into a process-wide list once used, so they are never freed.
// Only touched under the interpreter lock, by the hooks' callers.
const core::Logger& logger_for(const std::string& target) {
    static py::ProcessLifetime<std::map<std::string, std::unique_ptr<NamedLogger>>> loggers;
    auto& slot = (*loggers)[target];
    if (!slot) slot = std::make_unique<NamedLogger>(target);
    return slot->logger;
}

std::optional<core::Level> level_named(std::string_view name) {
    constexpr std::pair<std::string_view, core::Level> kLevels[] = {
        {"error", core::Level::Error},
        {"warning", core::Level::Warn},
        {"info", core::Level::Info},
        {"debug", core::Level::Debug},
    };
    for (const auto& [level_name, level] : kLevels)
        if (level_name == name) return level;
    return std::nullopt;
}

py::Ref emit_log(std::string target, std::string level, std::string message) {
    const auto parsed = level_named(level);
    if (!parsed) return py::Ref::steal(py::raise(PyExc_ValueError, "unknown level '" + level + "'"));
    logger_for(target).log(*parsed, "{}", message);
    return py::none();
}

// A native thread logs while it holds a tracked lock that this thread, holding the
// interpreter lock, waits for. Its records must wait for the release, not for the
// interpreter lock, or both threads would wait for each other.
void log_under_contended_lock(std::string target, std::vector<std::string> messages) {
    const auto& logger = logger_for(target);
    core::Mutex mutex;
    std::latch locked{1};
    std::jthread worker([&] {
        std::lock_guard guard(mutex);
        locked.count_down();
        for (const auto& message : messages) logger.info("{}", message);
    });
    locked.wait();
    { std::lock_guard guard(mutex); }
    py::GilRelease release;
    worker.join();
}

// Drops the only holder of `callback` on a thread without the interpreter lock; returns
// how many releases were queued right after the drop and after one acquisition by
// GilGuard.
py::Ref release_callable_off_thread(py::SharedCallable callback) {
    std::thread([held = std::move(callback)]() mutable { held = py::SharedCallable{}; }).join();
    const auto queued_after_drop = py::deferred_release_count();
    { py::GilGuard guard; }
    return py::to_python_tuple(queued_after_drop, py::deferred_release_count());
}

py::Ref enum_variant_of(std::string class_name, std::int64_t value) {
    const auto kind = enum_kind_named(class_name);
    if (!kind) return py::Ref::steal(py::raise(PyExc_ValueError, "no enum class '" + class_name + "'"));
    return enum_variant(*kind, value);
}

struct ProbeRecord {
    std::string label;
    std::int64_t count;
    double ratio;
};

std::string probe_repr(const ProbeRecord& record) {
    return fmt::format("_ProbeRecord(label='{}', count={}, ratio={})", record.label, record.count,
                       record.ratio);
}

const py::RecordGetter<ProbeRecord> kProbeGetters[] = {
    {"label", "The label text.", [](const ProbeRecord& r) { return py::to_python(r.label); }},
    {"count", "A signed count.", [](const ProbeRecord& r) { return py::to_python(r.count); }},
    {"ratio", "A float.", [](const ProbeRecord& r) { return py::to_python(r.ratio); }},
};
const py::RecordClassDef<ProbeRecord> kProbeRecordDef{"_ProbeRecord", "A read-only record for tests.",
                                                      kProbeGetters, &probe_repr};
using ProbeRecordClass = py::RecordClass<ProbeRecord, kProbeRecordDef>;

py::Ref make_probe_record(std::string label, std::int64_t count, double ratio) {
    return ProbeRecordClass::make(ProbeRecord{std::move(label), count, ratio});
}

const py::FunctionEntry kPrivateHooks[] = {
    py::function<
        "_echo_arguments(text, u8, u16, u32, u64, i16, i32, i64, real, single, flag, data, numbers, texts, "
        "maybe_u32, callback, maybe_text=None)",
        &echo_arguments>(""),
    py::function<"_emit_log(target, level, message)", &emit_log>(
        "Writes one log record.\n\n`level` is \"error\", \"warning\", \"info\" or \"debug\"."),
    py::function<"_log_under_contended_lock(target, messages)", &log_under_contended_lock>(""),
    py::function<"_release_callable_off_thread(callback)", &release_callable_off_thread>(""),
    py::function<"_enum_variant(class_name, value)", &enum_variant_of>(""),
    py::function<"_make_probe_record(label, count, ratio)", &make_probe_record>(""),
};

}  // namespace

bool add_private_hooks(PyObject* module) {
    for (const auto& hook : kPrivateHooks) {
        auto function = py::new_module_function(module, hook);
        const std::string name(hook.name());
        if (!function || PyModule_AddObjectRef(module, name.c_str(), function.get()) < 0) return false;
    }
    return true;
}

}  // namespace tolvo_sdk::python
