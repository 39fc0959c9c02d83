#include "python/py/log_sink.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log.hpp"
#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/logged_exception.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python::py {
namespace {

constexpr core::Level kNothing{0};

std::string python_logger_name(std::string_view target) {
    std::string name;
    name.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.compare(i, 2, "::") == 0) {
            name.push_back('.');
            ++i;
        } else {
            name.push_back(target[i]);
        }
    }
    return name;
}

long python_level(core::Level level) {
    switch (level) {
        case core::Level::Error:
            return 40;
        case core::Level::Warn:
            return 30;
        case core::Level::Info:
            return 20;
        case core::Level::Debug:
        case core::Level::Trace:
            return 10;
    }
    return 10;
}

// Most verbose record a Python logger with `effective` level lets through; trace
// records are never produced.
core::Level most_verbose_enabled(long effective) {
    if (effective <= 10) return core::Level::Debug;
    if (effective <= 20) return core::Level::Info;
    if (effective <= 30) return core::Level::Warn;
    if (effective <= 40) return core::Level::Error;
    return kNothing;
}

// A failure inside `logging` is reported the way Python reports errors that have no
// caller to go to, and never left pending.
void report_logging_failure(PyObject* context) {
    if (!pass_on_interrupt()) PyErr_WriteUnraisable(context);
}

class PythonLogSink final : public core::LogSink {
public:
    // Takes over the references; they are kept for the life of the process.
    PythonLogSink(PyObject* get_logger, PyObject* log_name) : get_logger_(get_logger), log_name_(log_name) {}

    core::Level max_level(std::string_view target) override {
        GilGuard gil;
        if (!gil.held()) return kNothing;
        ErrorStash stash;
        const auto* logger = cached_logger(target);
        return logger != nullptr ? logger->max_level : kNothing;
    }

    void write(core::Level level, std::string_view target, std::string_view message) override {
        GilGuard gil;
        if (!gil.held()) return;
        emit(level, target, message, nullptr);
    }

    void write_attached(core::Level level, std::string_view target, std::string_view message,
                        std::unique_ptr<core::LogAttachment> attachment) override {
        GilGuard gil;
        // Declared after the guard, so what the record carries is released while the lock is
        // still held (or, once exiting, left alone).
        const auto carried = std::move(attachment);
        if (!gil.held()) return;
        const auto* exception = dynamic_cast<const LoggedException*>(carried.get());
        emit(level, target, message, exception != nullptr ? exception->get() : nullptr);
    }

private:
    // Interpreter lock held. With an exception, `logging` is given it as exc_info and prints
    // its traceback beneath the message.
    void emit(core::Level level, std::string_view target, std::string_view message, PyObject* exception) {
        ErrorStash stash;
        const auto* logger = cached_logger(target);
        if (logger == nullptr) return;
        auto python_level_number = Ref::steal(PyLong_FromLong(python_level(level)));
        auto text = Ref::steal(
            PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        if (!python_level_number || !text) return report_logging_failure(logger->logger);
        auto result =
            exception == nullptr
                ? Ref::steal(PyObject_CallMethodObjArgs(logger->logger, log_name_, python_level_number.get(),
                                                        text.get(), nullptr))
                : call_with_exc_info(logger->logger, python_level_number.get(), text.get(), exception);
        if (!result) report_logging_failure(logger->logger);
    }

    // logger.log(level, text, exc_info=exception); rare, so nothing of it is cached.
    Ref call_with_exc_info(PyObject* logger, PyObject* level, PyObject* text, PyObject* exception) {
        auto log = Ref::steal(PyObject_GetAttr(logger, log_name_));
        auto arguments = log ? Ref::steal(PyTuple_Pack(2, level, text)) : Ref{};
        auto keywords = arguments ? Ref::steal(PyDict_New()) : Ref{};
        if (!keywords || PyDict_SetItemString(keywords.get(), "exc_info", exception) != 0) return Ref{};
        return Ref::steal(PyObject_Call(log.get(), arguments.get(), keywords.get()));
    }

    struct CachedLogger {
        PyObject* logger;  // kept for the life of the process
        core::Level max_level;
    };

    // Only ever touched under the interpreter lock. Looking a logger up runs Python code,
    // which may let another thread in, so no iterator is held across it; the map's
    // elements never move.
    const CachedLogger* cached_logger(std::string_view target) {
        const std::string name = python_logger_name(target);
        if (auto found = loggers_.find(name); found != loggers_.end()) return &found->second;
        auto logger = Ref::steal(PyObject_CallFunction(get_logger_, "s", name.c_str()));
        if (!logger) {
            report_logging_failure(get_logger_);
            return nullptr;
        }
        auto effective = Ref::steal(PyObject_CallMethod(logger.get(), "getEffectiveLevel", nullptr));
        const long level = effective ? PyLong_AsLong(effective.get()) : -1;
        if (level == -1 && PyErr_Occurred()) {
            report_logging_failure(logger.get());
            return nullptr;
        }
        auto [entry, inserted] =
            loggers_.try_emplace(name, CachedLogger{logger.get(), most_verbose_enabled(level)});
        if (inserted) logger.release();
        return &entry->second;
    }

    PyObject* get_logger_;
    PyObject* log_name_;
    std::unordered_map<std::string, CachedLogger> loggers_;
};

bool fail_import(std::string_view message) {
    raise(PyExc_ImportError, message);
    return false;
}

}  // namespace

bool install_log_sink() {
    auto logging = Ref::steal(PyImport_ImportModule("logging"));
    auto get_logger = logging ? Ref::steal(PyObject_GetAttrString(logging.get(), "getLogger")) : Ref{};
    auto log_name = get_logger ? Ref::steal(PyUnicode_InternFromString("log")) : Ref{};
    if (!log_name) {
        auto cause = take_exception();
        return fail_import("Failed to initialize python logging: " +
                           (cause ? to_text(cause.get()) : std::string()));
    }
    auto sink = std::make_unique<PythonLogSink>(get_logger.get(), log_name.get());
    if (!core::install_log_sink(std::move(sink)))
        return fail_import("tolvo_sdk is already initialised in this process: a log sink is installed");
    get_logger.release();
    log_name.release();
    return true;
}

}  // namespace tolvo_sdk::python::py
