#include "python/callbacks.hpp"

#include <string>

#include "core/log.hpp"
#include "python/py/logged_exception.hpp"

namespace tolvo_sdk::python {
namespace {

constinit core::Logger log{"tolvo_sdk::python::callbacks"};

}  // namespace

void log_callback_error(std::string_view name) {
    py::log_raised_exception(log, "Error calling " + std::string(name) + ": ");
}

}  // namespace tolvo_sdk::python
