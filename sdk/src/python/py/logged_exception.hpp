#pragma once
// Exceptions raised by an application's callables (callbacks, write functions, progress
// callbacks) go to the log with the exception attached, so that `logging` prints its
// traceback beneath the message and the failing line can be found.

#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "python/py/held_ref.hpp"

namespace tolvo_sdk::python::py {

class LoggedException final : public core::LogAttachment {
public:
    explicit LoggedException(HeldRef exception) : exception_(std::move(exception)) {}
    // Borrowed; for use under the interpreter lock.
    PyObject* get() const { return exception_.get(); }

private:
    HeldRef exception_;  // released with the interpreter lock, or left alone once exiting
};

// Interpreter lock held, right after the callable failed: logs the pending exception at
// Error as `context` followed by "TypeName: message", with the exception attached, and
// clears it. A KeyboardInterrupt is passed on instead (pass_on_interrupt).
void log_raised_exception(const core::Logger& logger, std::string_view context);

}  // namespace tolvo_sdk::python::py
