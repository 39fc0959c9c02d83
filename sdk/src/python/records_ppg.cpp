// PPGData.

#include <fmt/format.h>

#include "python/py/record_class.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

using model::PpgRecord;

// Exposes the PPG record as a read-only PPGData Python class. It has a getter table for the stored
// vitals, raw samples and mode fields, a one-line repr and four methods. The methods reach model
// functions through small adapters that turn plain C++ results into Python objects. The exported
// functions forward to the RecordClass instantiation.
const py::RecordGetter<PpgRecord> kPpgGetters[] = {
    {"seq_num", "Data sequence number", [](const PpgRecord& r) { return py::to_python(r.seq_num); }},
    {"timestamp_ms", "Timestamp in milliseconds since device boot",
     [](const PpgRecord& r) { return py::to_python(r.timestamp_ms); }},
    {"heart_rate", "Heart rate in BPM (beats per minute)\n\n0 when not available.",
     [](const PpgRecord& r) { return py::to_python(r.heart_rate); }},
    {"hr_confidence", "Heart rate confidence (0-100%)",
     [](const PpgRecord& r) { return py::to_python(r.hr_confidence); }},
    {"hrv", "Heart rate variability in milliseconds (RMSSD)",
     [](const PpgRecord& r) { return py::to_python(r.hrv); }},
    {"hrv_confidence", "HRV confidence (0-100%)",
     [](const PpgRecord& r) { return py::to_python(r.hrv_confidence); }},
    {"spo2", "Blood oxygen saturation (SpO2) percentage\n\n0 when not available.",
     [](const PpgRecord& r) { return py::to_python(r.spo2); }},
    {"spo2_confidence", "SpO2 confidence (0-100%)",
     [](const PpgRecord& r) { return py::to_python(r.spo2_confidence); }},
    {"skin_contact", "Skin contact status\n\nTrue when the sensor has good skin contact.",
     [](const PpgRecord& r) { return py::to_python(r.skin_contact); }},
    {"raw_data", "Raw PPG data from optical sensors\n\nInterleaved Green1, Green2, IR, Red, Green1, ...",
     [](const PpgRecord& r) { return py::to_python(r.raw_data); }},
    {"mode", "PPG mode flags (bitmask)\n\n0x01 raw, 0x02 HR, 0x04 HRV, 0x08 SpO2 enabled.",
     [](const PpgRecord& r) { return py::to_python(r.mode); }},
    {"report_rate", "Report rate\n\n1 off, 2 = 1 Hz, 3 = 5 Hz, 4 = 25 Hz.",
     [](const PpgRecord& r) { return py::to_python(r.report_rate); }},
};

// Each test function gets its own instantiation. That gives every method a distinct adapter with
// the fixed signature record_method needs, without a capturing lambda.
template <bool (*Test)(const PpgRecord&)>
py::Ref validity(const PpgRecord& record) {
    return py::to_python(Test(record));
}

// Returns the four lists from model::raw_channels as one 4-tuple, in the order Green1, Green2, IR,
// Red given by the structured binding.
py::Ref raw_channel_lists(const PpgRecord& record) {
    const auto [green1, green2, ir, red] = model::raw_channels(record);
    return py::to_python_tuple(green1, green2, ir, red);
}

const py::RecordMethod kPpgMethods[] = {
    {"has_valid_hr", "has_valid_hr($self)\n--\n\nCheck if heart rate data is valid",
     &py::record_method<PpgRecord, &validity<&model::has_valid_hr>>},
    {"has_valid_spo2", "has_valid_spo2($self)\n--\n\nCheck if SpO2 data is valid",
     &py::record_method<PpgRecord, &validity<&model::has_valid_spo2>>},
    {"has_valid_hrv", "has_valid_hrv($self)\n--\n\nCheck if HRV data is valid",
     &py::record_method<PpgRecord, &validity<&model::has_valid_hrv>>},
    {"get_raw_channels",
     "get_raw_channels($self)\n--\n\nGet raw data as 4-channel arrays (Green1, Green2, IR, Red)",
     &py::record_method<PpgRecord, &raw_channel_lists>},
};

// Shows seq_num as seq and puts each vital's confidence in parentheses, for example hr=72 bpm
// (95%).
std::string ppg_repr(const PpgRecord& r) {
    return fmt::format("PPGData(seq={}, hr={} bpm ({}%), hrv={} ms ({}%), spo2={}% ({}%), contact={})",
                       r.seq_num, r.heart_rate, r.hr_confidence, r.hrv, r.hrv_confidence, r.spo2,
                       r.spo2_confidence, r.skin_contact);
}

const py::RecordClassDef<PpgRecord> kPpgDef{
    "PPGData",   "PPG data structure\n\nContains heart rate, HRV, SpO2, and raw optical sensor data.",
    kPpgGetters, &ppg_repr,
    kPpgMethods,
};
using PpgDataClass = py::RecordClass<PpgRecord, kPpgDef>;

}  // namespace

// Moves the owned record into a new PPGData object.
py::Ref make_ppg_data(PpgRecord record) {
    return PpgDataClass::make(std::move(record));
}

const PpgRecord* ppg_record_of(PyObject* object) {
    return PpgDataClass::value_of(object);
}

PyTypeObject* ppg_data_type() {
    return PpgDataClass::type();
}

}  // namespace tolvo_sdk::python
