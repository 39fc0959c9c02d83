#pragma once
// The module's constant attributes.

#include <span>
#include <string_view>

#include "python/py/ref.hpp"

namespace tolvo_sdk::python {

inline constexpr std::string_view kVersion = "0.9.12";

struct ConstantEntry {
    std::string_view name;
    py::Ref (*value)();
};

std::span<const ConstantEntry> constant_entries();

}  // namespace tolvo_sdk::python
