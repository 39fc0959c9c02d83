#pragma once
// Coroutine functions as table rows:
//
//     py::coroutine<"set_game_mode(device_id, enabled)", &body>("Set game mode")
//
// The call binds and converts every argument on the caller's thread (the first refusal
// raises and nothing starts), takes the running event loop (its RuntimeError propagates),
// creates the Future on it and returns it; in a child forked while the module was in use it
// raises RuntimeError instead, before anything else. The body then runs as a task on the
// coroutine runtime, without the interpreter lock. A body's signature is
//
//     void body(Args..., std::stop_token stop, std::function<void(R)> done)
//
// It calls `done` once, from any thread that holds none of our locks; `stop` is requested
// when the Future is cancelled, and a result that arrives after that is dropped. R becomes a
// Python object on the loop's thread: core::Unit as (), core::Result<T, std::string> as T
// or RuntimeError with the text, any other value through to_python. Results bound for one
// loop travel in batches: one call_soon_threadsafe for all that are ready.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "python/py/coroutine_link.hpp"
#include "python/py/function.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::python::py {

// The runtime every coroutine function's task runs on; built on first use, never destroyed.
qv_ble_core::runtime::Runtime& coroutine_runtime();

namespace coroutine_detail {

// Creates the Future on the running loop with its cancellation hooked up and starts `task`
// on the coroutine runtime. New reference, or null with a Python error set.
PyObject* launch_task(std::shared_ptr<TaskLink> task);

// The same for a body `start(std::stop_token, Completion)`, kept inside its task.
template <typename Start>
PyObject* launch(Start start) {
    return launch_task(std::make_shared<TaskOf<Start>>(std::move(start)));
}

template <typename T>
Ref result_object(const T& value) {
    return to_python(value);
}
inline Ref result_object(const core::Unit&) {
    return to_python_tuple();
}
template <typename T>
Ref result_object(const core::Result<T, std::string>& result) {
    if (!result) return Ref::steal(raise(PyExc_RuntimeError, result.error()));
    return result_object(result.value());
}

template <typename Done>
struct DoneResult;
template <typename R>
struct DoneResult<std::function<void(R)>> {
    using type = std::decay_t<R>;
};

template <typename Fn>
struct BodyTraits;
template <typename... P>
struct BodyTraits<void (*)(P...)> {
    static_assert(sizeof...(P) >= 2, "a coroutine body ends with (std::stop_token, std::function<void(R)>)");
    using Params = std::tuple<std::decay_t<P>...>;
    static constexpr std::size_t arity = sizeof...(P) - 2;
    static_assert(std::is_same_v<std::tuple_element_t<arity, Params>, std::stop_token>,
                  "a coroutine body's second-to-last parameter is its std::stop_token");
    using Result = typename DoneResult<std::tuple_element_t<arity + 1, Params>>::type;
};

template <typename S, auto Body, std::size_t... I>
PyObject* launch_converted(const std::array<PyObject*, S::arity>& bound, std::index_sequence<I...>) {
    using Traits = BodyTraits<decltype(Body)>;
    using Result = typename Traits::Result;
    std::tuple<std::optional<std::tuple_element_t<I, typename Traits::Params>>...> converted;
    if (!(function_detail::convert_argument<S, I>(bound[I], std::get<I>(converted)) && ...)) return nullptr;
    return launch([args = std::make_tuple(std::move(*std::get<I>(converted))...)](
                      std::stop_token stop, Completion complete) mutable {
        Body(std::move(std::get<I>(args))..., std::move(stop),
             [complete = std::move(complete)](Result result) {
                 complete([result = std::move(result)] { return result_object(result); });
             });
    });
}

template <FixedString Line, auto Body>
PyObject* trampoline(PyObject*, PyObject* args, PyObject* kwargs) {
    using S = Signature<Line>;
    static_assert(S::arity == BodyTraits<decltype(Body)>::arity,
                  "the text signature and the coroutine body disagree on the parameter count");
    if (refuse_in_forked_child()) return nullptr;
    PythonEntry entry;
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, S::arity> bound{};
        if (!bind_arguments(S::name, S::params, args, kwargs, bound)) return nullptr;
        return launch_converted<S, Body>(bound, std::make_index_sequence<S::arity>{});
    });
}

}  // namespace coroutine_detail

template <FixedString Line, auto Body>
constexpr FunctionEntry coroutine(std::string_view help) {
    return FunctionEntry{Line.view(), help, &coroutine_detail::trampoline<Line, Body>};
}

}  // namespace tolvo_sdk::python::py
