// DfuState, DfuStats and DfuProgress: read-only records of a running update.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "python/dfu.hpp"
#include "python/py/record_class.hpp"

namespace tolvo_sdk::python {
namespace {

using dfu::DfuProgress;
using dfu::DfuState;
using dfu::DfuStats;

// --- DfuState: nine predicates over one code.

template <DfuState Code>
py::Ref is_state(const DfuState& state) {
    return py::to_python(state == Code);
}

template <std::size_t... I>
constexpr auto make_state_getters(std::index_sequence<I...>) {
    constexpr std::array<const char*, dfu::kDfuStateCount> kNames{
        "is_loading_file", "is_calculating_checksums",
        "is_starting",     "is_uploading",
        "is_verifying",    "is_rebooting",
        "is_completed",    "is_failed",
        "is_aborted",
    };
    constexpr std::array<const char*, dfu::kDfuStateCount> kDocs{
        "Check if state is LoadingFile", "Check if state is CalculatingChecksums",
        "Check if state is Starting",    "Check if state is Uploading",
        "Check if state is Verifying",   "Check if state is Rebooting",
        "Check if state is Completed",   "Check if state is Failed",
        "Check if state is Aborted",
    };
    return std::array<py::RecordGetter<DfuState>, sizeof...(I)>{
        py::RecordGetter<DfuState>{kNames[I], kDocs[I], &is_state<static_cast<DfuState>(I)>}...};
}

const auto kStateGetters = make_state_getters(std::make_index_sequence<dfu::kDfuStateCount>{});

std::string state_repr(const DfuState& state) {
    return std::string(dfu::dfu_state_name(state));
}

const py::RecordClassDef<DfuState> kStateDef{"DfuState", "Python wrapper for DfuState", kStateGetters,
                                             &state_repr};
using StateClass = py::RecordClass<DfuState, kStateDef>;

// --- DfuStats

template <double (DfuStats::*Formula)() const>
py::Ref stats_formula(const DfuStats& stats) {
    return py::to_python((stats.*Formula)());
}

const py::RecordGetter<DfuStats> kStatsGetters[] = {
    {"file_size", "Get total file size", [](const DfuStats& s) { return py::to_python(s.file_size); }},
    {"uploaded_bytes", "Get uploaded bytes",
     [](const DfuStats& s) { return py::to_python(s.uploaded_bytes); }},
    {"chunks_sent", "Get chunks sent", [](const DfuStats& s) { return py::to_python(s.chunks_sent); }},
    {"total_chunks", "Get total chunks", [](const DfuStats& s) { return py::to_python(s.total_chunks); }},
    {"md5_hash", "Get MD5 hash", [](const DfuStats& s) { return py::to_python(s.md5_hash); }},
    {"sha256_hash", "Get SHA256 hash", [](const DfuStats& s) { return py::to_python(s.sha256_hash); }},
};

const py::RecordMethod kStatsMethods[] = {
    {"percentage", "percentage($self)\n--\n\nGet upload percentage",
     &py::record_method<DfuStats, &stats_formula<&DfuStats::percentage>>},
    {"elapsed_secs", "elapsed_secs($self)\n--\n\nGet elapsed time in seconds",
     &py::record_method<DfuStats, &stats_formula<&DfuStats::elapsed_secs>>},
    {"speed_bps", "speed_bps($self)\n--\n\nGet upload speed (bytes per second)",
     &py::record_method<DfuStats, &stats_formula<&DfuStats::speed_bps>>},
    {"eta_secs", "eta_secs($self)\n--\n\nGet estimated time remaining (seconds)",
     &py::record_method<DfuStats, &stats_formula<&DfuStats::eta_secs>>},
};

const py::RecordClassDef<DfuStats> kStatsDef{"DfuStats", "Python wrapper for DfuStats", kStatsGetters,
                                             &dfu::dfu_stats_repr, kStatsMethods};
using StatsClass = py::RecordClass<DfuStats, kStatsDef>;

// --- DfuProgress: each access makes a new state or statistics object.

const py::RecordGetter<DfuProgress> kProgressGetters[] = {
    {"state", "Get current state", [](const DfuProgress& p) { return StateClass::make(p.state); }},
    {"stats", "Get statistics", [](const DfuProgress& p) { return StatsClass::make(p.stats); }},
    {"message", "Get progress message", [](const DfuProgress& p) { return py::to_python(p.message); }},
};

std::string progress_repr(const DfuProgress& progress) {
    return fmt::format("DfuProgress(state={}, stats={}, message='{}')", dfu::dfu_state_name(progress.state),
                       dfu::dfu_stats_repr(progress.stats), progress.message);
}

const py::RecordClassDef<DfuProgress> kProgressDef{"DfuProgress", "Python wrapper for DfuProgress",
                                                   kProgressGetters, &progress_repr};
using ProgressClass = py::RecordClass<DfuProgress, kProgressDef>;

}  // namespace

PyTypeObject* dfu_state_type() {
    return StateClass::type();
}
PyTypeObject* dfu_stats_type() {
    return StatsClass::type();
}
PyTypeObject* dfu_progress_type() {
    return ProgressClass::type();
}

py::Ref make_dfu_progress(DfuProgress progress) {
    return ProgressClass::make(std::move(progress));
}

}  // namespace tolvo_sdk::python
