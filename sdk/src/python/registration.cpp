/*
 * Publishes every constant, class and function from the binding tables on the module, in the order
 * of kPublishedRuns, and checks those tables at compile time. A PublishedRun is a span over one of
 * three entry types. for_each_published visits every entry through std::visit, which lets
 * constexpr code count entries per type and collect and sort all names. The static_asserts then
 * check the counts, the shape of each name and its uniqueness while compiling. At import,
 * register_public_names walks the same runs, gets each value from the value_of overload for its
 * entry type and adds it with add_public.
 */
#include "python/registration.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "python/algo.hpp"
#include "python/ble.hpp"
#include "python/callback_setters.hpp"
#include "python/callback_transport.hpp"
#include "python/commands.hpp"
#include "python/constants.hpp"
#include "python/device_functions.hpp"
#include "python/dfu.hpp"
#include "python/enums.hpp"
#include "python/py/class_builder.hpp"
#include "python/py/function.hpp"
#include "python/queries.hpp"
#include "python/records.hpp"
#include "python/testing.hpp"
#include "python/tolvo_device.hpp"

namespace tolvo_sdk::python {
namespace {

using PublishedRun = std::variant<std::span<const ConstantEntry>, std::span<const py::ClassEntry>,
                                  std::span<const py::FunctionEntry>>;

// The order of `__all__`. Where a group's functions are published apart, the group's
// header splits its table into runs.
constexpr PublishedRun kPublishedRuns[] = {
    kConstants,
    kEnumClasses,
    kRecordClasses,
    kTolvoDeviceClasses,
    kBleFunctions,
    kCoreAndEegCallbackSetters,
    kMeditationFilterFunctions,
    kStreamAndEventCallbackSetters,
    kDeviceNameFunctions,
    kSetupQueries,
    kDeviceNameCheckFunctions,
    kTimeAndInfoQueries,
    kSensorConfigCommands,
    kStatusQueries,
    kSoundAndKeyCommands,
    kConnectedDevicesQueries,
    kHeadsetCommands,
    kHostControlAndEventQueries,
    kDebugCommands,
    kLossStatsFunctions,
    kTestingFunctions,
    kAlgoFunctions,
    kCallbackTransportFunctions,
    kDfuClasses,
};

// One overload per entry type, so the generic visitors can read a name from any run.
constexpr std::string_view name_of(const ConstantEntry& entry) {
    return entry.name;
}
constexpr std::string_view name_of(const py::ClassEntry& entry) {
    return entry.name;
}
constexpr std::string_view name_of(const py::FunctionEntry& entry) {
    return entry.name();
}

// Runs during constant evaluation because the runs are constexpr spans; visit receives each entry
// with its own static type.
template <typename Visit>
constexpr void for_each_published(Visit visit) {
    for (const auto& run : kPublishedRuns)
        std::visit(
            [&](auto entries) {
                for (const auto& entry : entries) visit(entry);
            },
            run);
}

template <typename Entry>
constexpr std::size_t published_count() {
    std::size_t count = 0;
    for_each_published([&](const auto& entry) {
        // decay_t strips the const reference, so the comparison is on the bare entry type.
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, Entry>) ++count;
    });
    return count;
}

// Total across the three entry types; it sizes the sorted name array.
constexpr std::size_t kPublishedCount = published_count<ConstantEntry>() + published_count<py::ClassEntry>() +
                                        published_count<py::FunctionEntry>();

// Sorted, so that a name given twice sits next to itself.
constexpr auto kSortedNames = [] {
    std::array<std::string_view, kPublishedCount> names{};
    std::size_t next = 0;
    for_each_published([&](const auto& entry) { names[next++] = name_of(entry); });
    // std::sort is constexpr since C++20, so this sort happens during compilation.
    std::sort(names.begin(), names.end());
    return names;
}();

// An identifier; a leading underscore only in a dunder, as the private hooks start with one.
constexpr bool well_formed(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name.front())) return false;
    for (char c : name)
        if (!letter(c) && !digit(c)) return false;
    // Requiring more than four characters keeps "____" from counting as a dunder. So "__version__"
    // passes, while "_private" and "2fast" fail.
    const bool dunder = name.size() > 4 && name.starts_with("__") && name.ends_with("__");
    return name.front() != '_' || dunder;
}

// These counts match the ones registration_order.hpp asserts for its own table: 4 + 22 + 94 = 120.
static_assert(published_count<ConstantEntry>() == 4);
static_assert(published_count<py::ClassEntry>() == 22);
static_assert(published_count<py::FunctionEntry>() == 94);
static_assert(std::all_of(kSortedNames.begin(), kSortedNames.end(), well_formed));
// A second row of a name would replace the first attribute and list the name twice.
static_assert(std::adjacent_find(kSortedNames.begin(), kSortedNames.end()) == kSortedNames.end());

// Reuses an existing __all__, or creates an empty list and adds it to the module. The caller gets
// a new reference either way, or an empty Ref with an error set.
py::Ref all_list(PyObject* module) {
    if (PyObject_HasAttrString(module, "__all__"))
        return py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
    auto list = py::Ref::steal(PyList_New(0));
    if (list && PyModule_AddObjectRef(module, "__all__", list.get()) < 0) return py::Ref{};
    return list;
}

bool add_public(PyObject* module, std::string_view name, const py::Ref& value) {
    // An empty value, from a failed value_of, stops here with its error already set.
    if (!value) return false;
    const std::string text(name);
    auto all = all_list(module);
    auto python_name = py::to_python(text);
    if (!all || !python_name || PyList_Append(all.get(), python_name.get()) < 0) return false;
    return PyModule_AddObjectRef(module, text.c_str(), value.get()) == 0;
}

py::Ref value_of(PyObject*, const ConstantEntry& entry) {
    return entry.value();
}
py::Ref value_of(PyObject*, const py::ClassEntry& entry) {
    // Borrowed, as the type is not created here; PyModule_AddObjectRef takes its own reference
    // when it stores it.
    return py::Ref::borrow(reinterpret_cast<PyObject*>(entry.type()));
}
py::Ref value_of(PyObject* module, const py::FunctionEntry& entry) {
    // Creates a new function object bound to this module for each entry.
    return py::new_module_function(module, entry);
}

}  // namespace

// Stops at the first failure; names added before it stay on the module and in __all__.
bool register_public_names(PyObject* module) {
    for (const auto& run : kPublishedRuns) {
        const bool added = std::visit(
            [&](auto entries) {
                for (const auto& entry : entries)
                    if (!add_public(module, name_of(entry), value_of(module, entry))) return false;
                return true;
            },
            run);
        if (!added) return false;
    }
    return true;
}

}  // namespace tolvo_sdk::python
