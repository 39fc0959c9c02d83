#pragma once
// Running work whose exceptions must not escape the thread that runs it.

#include <cxxabi.h>

#include <exception>
#include <string>
#include <utility>

namespace qv_ble_core::runtime {

// Runs `fn` and returns what it threw, or null. A forced unwind (a thread that Python
// ends during finalisation) is never swallowed.
template <typename Fn>
std::exception_ptr call_capturing(Fn&& fn) {
    try {
        std::forward<Fn>(fn)();
        return nullptr;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
}

// The message of a captured exception, for log records.
std::string describe(const std::exception_ptr& error);

}  // namespace qv_ble_core::runtime
