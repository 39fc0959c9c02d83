// EEGData and the ChannelStatus entries it hands out.

#include <fmt/format.h>

#include "python/enums.hpp"
#include "python/py/record_class.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

using model::ChannelStatusRecord;
using model::EegRecord;

// Wraps the model's EEG record and its per-electrode status entries as read-only Python record
// classes built from getter tables. Each RecordClassDef bundles a name, a docstring, a getter
// table, an optional repr and optional methods. A RecordClass instantiation over that def supplies
// make, value_of and type, and the three exported functions at the end forward to them. The
// channel_status getter turns each ChannelStatusRecord into its own ChannelStatus object. The
// quality getter maps the stored number through the ContactQuality enum.
const py::RecordGetter<ChannelStatusRecord> kChannelStatusGetters[] = {
    {"leadoff", "导联脱落状态\n\n- true: 导联脱落\n- false: 正常接触",
     [](const ChannelStatusRecord& s) { return py::to_python(s.leadoff); }},
    {"quality", "接触质量 (基于 ACLQ)",
     [](const ChannelStatusRecord& s) {
         // The quality is widened to a signed 64-bit value before the lookup, whatever the field's
         // own type.
         return enum_variant(EnumKind::ContactQuality, static_cast<std::int64_t>(s.quality));
     }},
    {"impedance", "阻抗值（单位：欧姆 Ω）\n\n通常范围在几千到几十千欧",
     [](const ChannelStatusRecord& s) { return py::to_python(s.impedance); }},
};
const py::RecordClassDef<ChannelStatusRecord> kChannelStatusDef{"ChannelStatus", "通道状态信息",
                                                                kChannelStatusGetters, nullptr};
using ChannelStatusClass = py::RecordClass<ChannelStatusRecord, kChannelStatusDef>;

// Builds a new Python list with one new ChannelStatus per entry, in record order; an empty
// channel_status gives an empty list. If creating the list or any entry fails, the empty Ref from
// that step is returned, so the error it set propagates.
py::Ref channel_status_list(const EegRecord& record) {
    auto list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(record.channel_status.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < record.channel_status.size(); ++i) {
        auto status = ChannelStatusClass::make(record.channel_status[i]);
        if (!status) return status;
        // PyList_SetItem takes over the reference released here, so the slot is filled without an
        // extra reference.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), status.release());  // steals
    }
    return list;
}

// Each call of the channel_status getter builds new ChannelStatus objects, so two reads do not
// share a list. With the eeg_voltages layout given below and 7 channels, sample 2 of channel 3
// sits at 2 x 7 + 3 = 17.
const py::RecordGetter<EegRecord> kEegGetters[] = {
    {"seq_num",
     "Packet sequence number.\n\nIncrements per packet; used for packet-loss detection and ordering.",
     [](const EegRecord& r) { return py::to_python(r.seq_num); }},
    {"timestamp_ms", "Device timestamp in milliseconds since boot.",
     [](const EegRecord& r) { return py::to_python(r.timestamp_ms); }},
    {"sample_rate_hz", "EEG sample rate in Hz.\n\nThe device sends 256 by default.",
     [](const EegRecord& r) { return py::to_python(r.sample_rate_hz); }},
    {"channel_status",
     "Optional electrode status entries.\n\nEither empty or one entry per electrode in the order M1, T3, A1, "
     "M2, T4, A2, REF2; entry 6 describes the REF2 electrode, not voltage channel 6.",
     &channel_status_list},
    {"filter", "EegFilterFlag bitmask.\n\nBits as the values of EegFt: 1 = 50 Hz, 2 = 60 Hz, 4 = band-pass.",
     [](const EegRecord& r) { return py::to_python(r.filter); }},
    {"eeg_voltages",
     "EEG voltages in microvolts.\n\nSample-major and interleaved: value index = sample index x channels + "
     "channel index. As received the 7 channels are M1, T3, A1, M2, T4, A2 and REF1, each measured against "
     "REF2; the re-referencing callback delivers the first six, each less half of REF1.",
     [](const EegRecord& r) { return py::to_python(r.eeg_voltages); }},
    {"reference_degradation_level",
     "REF2 contact state as it limits the linked-ear correction.\n\n- 0: usable (or no electrode status)\n"
     "- 1: poor contact\n- 2: lead off or contact off",
     [](const EegRecord& r) {
         // Cast to uint8 so Python receives a plain int rather than the model's enum.
         return py::to_python(static_cast<std::uint8_t>(model::reference_degradation(r.channel_status)));
     }},
};

// Adapter with the Ref-returning shape that record_method expects; the correction itself lives in
// model::linked_ear_average.
py::Ref linked_ear_average(const EegRecord& record) {
    return py::to_python(model::linked_ear_average(record));
}

const py::RecordMethod kEegMethods[] = {
    {"to_linked_ear_avg",
     "to_linked_ear_avg($self)\n--\n\n"
     "Apply linked-ear average correction and return the 6-channel voltages.\n\n"
     "The correction follows reference_degradation_level:\n"
     "- 0: each channel less half of REF1\n"
     "- 1: each channel less half of REF1 after a 3-sample median filter of REF1\n"
     "- 2: the channels without correction\n\n"
     "Data delivered by the re-referencing callback is returned as it is.",
     &py::record_method<EegRecord, &linked_ear_average>},
};

// num_voltages counts every value, not samples: 32 samples of 7 channels show as 224.
std::string eeg_repr(const EegRecord& r) {
    return fmt::format("EEGData(seq_num={}, timestamp_ms={}, sample_rate_hz={}, filter={}, num_voltages={})",
                       r.seq_num, r.timestamp_ms, r.sample_rate_hz, r.filter, r.eeg_voltages.size());
}

const py::RecordClassDef<EegRecord> kEegDef{
    "EEGData",
    "Application data types.\n\nThese types represent device data independently of the BLE transport.\n"
    "EEG data structure",
    kEegGetters,
    &eeg_repr,
    kEegMethods,
};
using EegDataClass = py::RecordClass<EegRecord, kEegDef>;

}  // namespace

// Moves the owned record into a new EEGData object.
py::Ref make_eeg_data(EegRecord record) {
    return EegDataClass::make(std::move(record));
}

const EegRecord* eeg_record_of(PyObject* object) {
    return EegDataClass::value_of(object);
}

PyTypeObject* eeg_data_type() {
    return EegDataClass::type();
}

}  // namespace tolvo_sdk::python
