/*
 * Turns a captured exception into log text by rethrowing it; a null pointer gives "no error" and a
 * non-std exception a fixed placeholder.
 */
#include "qv_ble_core/runtime/guarded_call.hpp"

#include <stdexcept>

namespace qv_ble_core::runtime {

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace qv_ble_core::runtime
