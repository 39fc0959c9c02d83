#pragma once
// Calling an application's write function: (device id as str, data as bytes), from any
// thread, taking the interpreter lock for the call only.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/log.hpp"
#include "python/py/shared_callable.hpp"

namespace tolvo_sdk::python::py {

// Calls `callable(device_id, data)`; an empty holder stands for None, which fails like
// any object that cannot be called. An exception the call raises is logged to `log` as
// `error_context` followed by its text, with the exception attached (log_raised_exception).
// Calls nothing once the interpreter is exiting.
void call_with_bytes(const SharedCallable& callable, std::string_view device_id,
                     std::span<const std::uint8_t> data, const core::Logger& log,
                     std::string_view error_context);
// The same with the device id already made into a str, for a caller that writes often.
void call_with_bytes(const SharedCallable& callable, const SharedCallable& device_id,
                     std::span<const std::uint8_t> data, const core::Logger& log,
                     std::string_view error_context);

}  // namespace tolvo_sdk::python::py
