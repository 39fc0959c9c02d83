#pragma once
// The firmware-update classes: DfuConfig, DfuState, DfuStats, DfuProgress and DfuManager.

#include <array>

#include "dfu/types.hpp"
#include "python/py/class_builder.hpp"
#include "python/py/ref.hpp"

namespace tolvo_sdk::python {

// New Python objects; empty with a Python error set on failure.
py::Ref make_dfu_progress(dfu::DfuProgress progress);

// The configuration inside `object`, or nullptr when it is no DfuConfig.
const dfu::DfuConfig* dfu_config_of(PyObject* object);

PyTypeObject* dfu_config_type();
PyTypeObject* dfu_state_type();
PyTypeObject* dfu_stats_type();
PyTypeObject* dfu_progress_type();
PyTypeObject* dfu_manager_type();

inline constexpr std::array kDfuClasses{
    py::ClassEntry{"DfuConfig", &dfu_config_type},   py::ClassEntry{"DfuState", &dfu_state_type},
    py::ClassEntry{"DfuStats", &dfu_stats_type},     py::ClassEntry{"DfuProgress", &dfu_progress_type},
    py::ClassEntry{"DfuManager", &dfu_manager_type},
};

}  // namespace tolvo_sdk::python
