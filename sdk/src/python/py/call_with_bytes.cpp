#include "python/py/call_with_bytes.hpp"

#include "python/py/errors.hpp"
#include "python/py/gil.hpp"
#include "python/py/ref.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python::py {

std::optional<std::string> call_with_bytes(const SharedCallable& callable, std::string_view device_id,
                                           std::span<const std::uint8_t> data) {
    GilGuard gil;
    if (!gil.held()) return std::nullopt;
    PyObject* target = callable ? callable.get() : Py_None;
    auto id = to_python(device_id);
    auto bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<Py_ssize_t>(data.size())));
    auto result = id && bytes
                      ? Ref::steal(PyObject_CallFunctionObjArgs(target, id.get(), bytes.get(), nullptr))
                      : Ref{};
    if (result) return std::nullopt;
    return take_exception_text();
}

}  // namespace tolvo_sdk::python::py
