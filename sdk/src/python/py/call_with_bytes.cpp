#include "python/py/call_with_bytes.hpp"

#include "python/py/gil.hpp"
#include "python/py/logged_exception.hpp"
#include "python/py/ref.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python::py {

namespace {

// Interpreter lock held.
void call_held(const SharedCallable& callable, const Ref& id, std::span<const std::uint8_t> data,
               const core::Logger& log, std::string_view error_context) {
    PyObject* target = callable ? callable.get() : Py_None;
    auto bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<Py_ssize_t>(data.size())));
    auto result = id && bytes
                      ? Ref::steal(PyObject_CallFunctionObjArgs(target, id.get(), bytes.get(), nullptr))
                      : Ref{};
    if (!result) log_raised_exception(log, error_context);
}

}  // namespace

void call_with_bytes(const SharedCallable& callable, std::string_view device_id,
                     std::span<const std::uint8_t> data, const core::Logger& log,
                     std::string_view error_context) {
    GilGuard gil;
    if (!gil.held()) return;
    call_held(callable, to_python(device_id), data, log, error_context);
}

void call_with_bytes(const SharedCallable& callable, const SharedCallable& device_id,
                     std::span<const std::uint8_t> data, const core::Logger& log,
                     std::string_view error_context) {
    GilGuard gil;
    if (!gil.held()) return;
    call_held(callable, Ref::borrow(device_id.get()), data, log, error_context);
}

}  // namespace tolvo_sdk::python::py
