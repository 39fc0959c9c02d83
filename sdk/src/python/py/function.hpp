#pragma once
// Module functions as table rows. A row names its text signature line, its help text
// and the C++ function that does the work:
//
//     py::function<"set_mtu(mtu)", &set_mtu>("Set BLE MTU size for data chunking")
//
// The generated entry binds the call's arguments to the parameters of the signature
// line, converts each with the Converter of the C++ parameter's type (in order; the
// first refusal raises, naming the argument), calls the function with the lock held
// and turns its result into a Python object (py::Ref as it is, void as None, other
// values through to_python).
//
// In a child forked while the module was in use, a row raises RuntimeError before it looks
// at its arguments. Rows that touch no state of the module (frame builders, name checks)
// are `py::pure_function` and keep working there.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/py/arguments.hpp"
#include "python/py/convert.hpp"
#include "python/py/errors.hpp"
#include "python/py/fork_refusal.hpp"
#include "python/py/gil.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/signature.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python::py {

struct FunctionEntry {
    std::string_view signature;  // "set_mtu(mtu)"
    std::string_view help;       // empty: `__doc__` is None
    PyCFunctionWithKeywords call;

    constexpr std::string_view name() const { return signature_name(signature); }
};

// The builtin function object of `entry`, owned by `module` (new reference).
Ref new_module_function(PyObject* module, const FunctionEntry& entry);

namespace function_detail {

template <typename Fn>
struct FunctionTraits;
template <typename R, typename... Args>
struct FunctionTraits<R (*)(Args...)> {
    using Result = R;
    using Params = std::tuple<std::decay_t<Args>...>;
    static constexpr std::size_t arity = sizeof...(Args);
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename S, std::size_t I, typename T>
bool convert_argument(PyObject* object, std::optional<T>& out) {
    static_assert(!S::params[I].has_default || is_optional<T>,
                  "a parameter with a default of None needs an optional C++ type");
    out = Converter<T>::from_python(object);
    if (out) return true;
    prefix_type_error(S::params[I].name);
    return false;
}

template <typename R>
PyObject* result_to_python(R&& result) {
    if constexpr (std::is_same_v<std::decay_t<R>, Ref>)
        return result.release();
    else
        return to_python(result).release();
}

template <typename S, auto Fn, std::size_t... I>
PyObject* call_converted(const std::array<PyObject*, S::arity>& bound, std::index_sequence<I...>) {
    using Traits = FunctionTraits<decltype(Fn)>;
    std::tuple<std::optional<std::tuple_element_t<I, typename Traits::Params>>...> converted;
    if (!(convert_argument<S, I>(bound[I], std::get<I>(converted)) && ...)) return nullptr;
    if constexpr (std::is_void_v<typename Traits::Result>) {
        Fn(std::move(*std::get<I>(converted))...);
        return none().release();
    } else {
        return result_to_python(Fn(std::move(*std::get<I>(converted))...));
    }
}

enum class StateUse : bool { Module, None };

template <FixedString Line, auto Fn, StateUse Use>
PyObject* trampoline(PyObject*, PyObject* args, PyObject* kwargs) {
    using S = Signature<Line>;
    static_assert(S::arity == FunctionTraits<decltype(Fn)>::arity,
                  "the text signature and the C++ function disagree on the parameter count");
    if constexpr (Use == StateUse::Module)
        if (refuse_in_forked_child()) return nullptr;
    PythonEntry entry;
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, S::arity> bound{};
        if (!bind_arguments(S::name, S::params, args, kwargs, bound)) return nullptr;
        return call_converted<S, Fn>(bound, std::make_index_sequence<S::arity>{});
    });
}

}  // namespace function_detail

template <FixedString Line, auto Fn>
constexpr FunctionEntry function(std::string_view help) {
    return FunctionEntry{Line.view(), help,
                         &function_detail::trampoline<Line, Fn, function_detail::StateUse::Module>};
}

template <FixedString Line, auto Fn>
constexpr FunctionEntry pure_function(std::string_view help) {
    return FunctionEntry{Line.view(), help,
                         &function_detail::trampoline<Line, Fn, function_detail::StateUse::None>};
}

}  // namespace tolvo_sdk::python::py
