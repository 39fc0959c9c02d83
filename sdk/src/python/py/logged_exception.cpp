/*
 * Logs a pending Python exception at Error level, attaching it so the log sink can pass it to
 * `logging` as exc_info.
 */
#include "python/py/logged_exception.hpp"

#include <memory>
#include <string>

#include "python/py/errors.hpp"

namespace tolvo_sdk::python::py {

void log_raised_exception(const core::Logger& logger, std::string_view context) {
    if (!PyErr_Occurred() || pass_on_interrupt()) return;
    auto exception = take_exception();
    // The exception is taken first, so it is cleared even when Error records are disabled.
    if (!logger.enabled(core::Level::Error)) return;
    auto message = std::string(context) + exception_text(exception.get());
    std::unique_ptr<core::LogAttachment> attachment;
    if (exception) attachment = std::make_unique<LoggedException>(HeldRef::from_owned(std::move(exception)));
    logger.write(core::Level::Error, std::move(message), std::move(attachment));
}

}  // namespace tolvo_sdk::python::py
