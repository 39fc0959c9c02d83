#include "python/py/arguments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "python/py/errors.hpp"

namespace tolvo_sdk::python::py {
namespace {

bool raise_type_error(std::string_view function, std::string_view what) {
    raise(PyExc_TypeError, fmt::format("{}() {}", function, what));
    return false;
}

std::string plural(std::size_t count, std::string_view word) {
    return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += fmt::format("'{}'", names[i]);
    }
    return text;
}

bool too_many_positional(std::string_view function, std::span<const Parameter> params, std::size_t given) {
    const auto required = static_cast<std::size_t>(
        std::count_if(params.begin(), params.end(), [](auto& p) { return !p.has_default; }));
    const auto takes = required == params.size()
                           ? plural(params.size(), "positional argument")
                           : fmt::format("from {} to {} positional arguments", required, params.size());
    return raise_type_error(
        function, fmt::format("takes {} but {} {} given", takes, given, given == 1 ? "was" : "were"));
}

bool bind_keywords(std::string_view function, std::span<const Parameter> params, PyObject* kwargs,
                   std::span<PyObject*> bound) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) return raise_type_error(function, "keywords must be strings");
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) return false;
        const std::string_view name(utf8, static_cast<std::size_t>(size));
        const auto match =
            std::find_if(params.begin(), params.end(), [&](auto& p) { return p.name == name; });
        if (match == params.end())
            return raise_type_error(function, fmt::format("got an unexpected keyword argument '{}'", name));
        auto& slot = bound[static_cast<std::size_t>(match - params.begin())];
        if (slot != nullptr)
            return raise_type_error(function, fmt::format("got multiple values for argument '{}'", name));
        slot = value;
    }
    return true;
}

}  // namespace

bool bind_arguments(std::string_view function, std::span<const Parameter> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> bound) {
    std::fill(bound.begin(), bound.end(), nullptr);
    const auto given = static_cast<std::size_t>(args != nullptr ? PyTuple_Size(args) : 0);
    for (std::size_t i = 0; i < std::min(given, params.size()); ++i)
        bound[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    // Python reports keyword problems before counting positional arguments.
    if (kwargs != nullptr && !bind_keywords(function, params, kwargs, bound)) return false;
    if (given > params.size()) return too_many_positional(function, params, given);

    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (bound[i] == nullptr && !params[i].has_default) missing.push_back(params[i].name);
    if (!missing.empty())
        return raise_type_error(
            function, fmt::format("missing {}: {}", plural(missing.size(), "required positional argument"),
                                  quoted_list(missing)));
    return true;
}

}  // namespace tolvo_sdk::python::py
