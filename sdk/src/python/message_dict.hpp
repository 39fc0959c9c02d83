#pragma once
// A message handed to Python as a dict: one key per listed member, in the list's order;
// members not listed are not shown. The lists are generated from the schema
// (python/schema_dicts.hpp).

#include <type_traits>

#include "proto/wire/boxed.hpp"
#include "python/py/python.hpp"
#include "python/py/ref.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python {

template <typename Pointer>
struct MemberPointer;
template <typename Owner, typename T>
struct MemberPointer<T Owner::*> {
    using Class = Owner;
};
template <auto Member>
using OwnerOf = typename MemberPointer<decltype(Member)>::Class;

template <typename T>
inline constexpr bool is_boxed = false;
template <typename T>
inline constexpr bool is_boxed<proto::Boxed<T>> = true;

// One key of a message's dict. `add` is false with a Python error set.
template <typename Message>
struct DictKey {
    const char* name;
    bool (*add)(PyObject* dict, const char* name, const Message& message);
};

inline bool set_dict_item(PyObject* dict, const char* name, const py::Ref& value) {
    return value && PyDict_SetItemString(dict, name, value.get()) == 0;
}

// A nested message is a dict of its own, and its key is left out while it is absent.
template <auto Member>
bool add_member(PyObject* dict, const char* name, const OwnerOf<Member>& message) {
    const auto& value = message.*Member;
    if constexpr (is_boxed<std::decay_t<decltype(value)>>)
        return !value || set_dict_item(dict, name, py::to_python(*value));
    else
        return set_dict_item(dict, name, py::to_python(value));
}

template <auto Member>
constexpr DictKey<OwnerOf<Member>> dict_key(const char* name) {
    return {name, &add_member<Member>};
}

template <typename Message, const auto& Keys>
struct DictForm {
    static py::Ref make(const Message& message) {
        auto dict = py::Ref::steal(PyDict_New());
        if (!dict) return dict;
        for (const auto& entry : Keys)
            if (!entry.add(dict.get(), entry.name, message)) return py::Ref{};
        return dict;
    }
};

}  // namespace tolvo_sdk::python
