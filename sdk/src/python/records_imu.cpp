// IMUData and the scaled IMUSample triples it hands out.

#include <fmt/format.h>

#include "python/py/record_class.hpp"
#include "python/records.hpp"

namespace tolvo_sdk::python {
namespace {

using model::ImuRecord;
using model::ImuSample;

// Exposes the IMU record as a Python IMUData object. Its attributes return either the stored byte
// buffers and scale factors, or lists of scaled IMUSample objects. IMUSample is its own record
// class with x, y and z getters and a repr rounded to two decimals. sample_list wraps each sample
// from model::scaled_samples in one of these objects. The exported functions forward to the two
// RecordClass instantiations.
const py::RecordGetter<ImuSample> kSampleGetters[] = {
    {"x", "X axis, scaled.", [](const ImuSample& s) { return py::to_python(s.x); }},
    {"y", "Y axis, scaled.", [](const ImuSample& s) { return py::to_python(s.y); }},
    {"z", "Z axis, scaled.", [](const ImuSample& s) { return py::to_python(s.z); }},
};

// Two decimals keep the repr short; the getters still return the full values.
std::string sample_repr(const ImuSample& s) {
    return fmt::format("IMUSample(x={:.2f}, y={:.2f}, z={:.2f})", s.x, s.y, s.z);
}

const py::RecordClassDef<ImuSample> kSampleDef{"IMUSample", "IMU sample with X, Y, Z axes", kSampleGetters,
                                               &sample_repr};
using ImuSampleClass = py::RecordClass<ImuSample, kSampleDef>;

// Same pattern as the EEG status list: one new IMUSample per element, and an empty vector gives an
// empty list. A failed list or sample returns its empty Ref, so the error it set propagates.
py::Ref sample_list(const std::vector<ImuSample>& samples) {
    auto list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(samples.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto sample = ImuSampleClass::make(samples[i]);
        if (!sample) return sample;
        // PyList_SetItem takes over the released reference, so no extra reference is left behind.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), sample.release());  // steals
    }
    return list;
}

// acc_samples and gyro_samples parse and scale the raw bytes on every call of their getters, so
// each read yields a new list. acc_data and gyro_data return the bytes as stored.
const py::RecordGetter<ImuRecord> kImuGetters[] = {
    {"seq_num", "数据包序列号\n\n每个数据包递增，用于丢包检测和排序",
     [](const ImuRecord& r) { return py::to_python(r.seq_num); }},
    {"timestamp_ms", "IMU 硬件时间戳（毫秒）",
     [](const ImuRecord& r) { return py::to_python(r.timestamp_ms); }},
    {"sample_rate",
     "采样率代码\n\n- 0: NONE（未设置）\n- 1: OFF（关闭）\n- 25 / 50 / 100 / 200 / 400 / 800: 采样率（Hz）",
     [](const ImuRecord& r) { return py::to_python(r.sample_rate); }},
    {"acc_data",
     "加速度计原始数据\n\n每个样本 6 字节，依次为小端有符号 16 位的 x、y、z：\n"
     "[x_low, x_high, y_low, y_high, z_low, z_high, ...]",
     [](const ImuRecord& r) { return py::to_python(r.acc_data); }},
    {"gyro_data",
     "陀螺仪原始数据\n\n格式与 acc_data 相同：\n[x_low, x_high, y_low, y_high, z_low, z_high, ...]",
     [](const ImuRecord& r) { return py::to_python(r.gyro_data); }},
    {"acc_scale", "加速度计比例系数（每 LSB 对应的 mg）",
     [](const ImuRecord& r) { return py::to_python(r.acc_scale); }},
    {"gyro_scale", "陀螺仪比例系数（每 LSB 对应的度/秒）",
     [](const ImuRecord& r) { return py::to_python(r.gyro_scale); }},
    {"acc_samples", "Parsed accelerometer samples (list of IMUSample with x, y, z)\n\nValues in mg.",
     [](const ImuRecord& r) { return sample_list(model::scaled_samples(r.acc_data, r.acc_scale)); }},
    {"gyro_samples",
     "Parsed gyroscope samples (list of IMUSample with x, y, z)\n\nValues in degrees per second.",
     [](const ImuRecord& r) { return sample_list(model::scaled_samples(r.gyro_data, r.gyro_scale)); }},
};

// The sample counts come from whole_imu_samples applied to the byte lengths, so the repr builds no
// sample objects.
std::string imu_repr(const ImuRecord& r) {
    return fmt::format(
        "IMUData(seq_num={}, timestamp_ms={}, sample_rate={}, acc_samples={}, gyro_samples={})", r.seq_num,
        r.timestamp_ms, r.sample_rate, model::whole_imu_samples(r.acc_data.size()),
        model::whole_imu_samples(r.gyro_data.size()));
}

const py::RecordClassDef<ImuRecord> kImuDef{"IMUData", "IMU data structure", kImuGetters, &imu_repr};
using ImuDataClass = py::RecordClass<ImuRecord, kImuDef>;

}  // namespace

// Moves the owned record into a new IMUData object.
py::Ref make_imu_data(ImuRecord record) {
    return ImuDataClass::make(std::move(record));
}

const ImuRecord* imu_record_of(PyObject* object) {
    return ImuDataClass::value_of(object);
}

PyTypeObject* imu_data_type() {
    return ImuDataClass::type();
}

// Exposes the IMUSample class next to IMUData, because IMUSample is published under its own name
// too.
PyTypeObject* imu_sample_type() {
    return ImuSampleClass::type();
}

}  // namespace tolvo_sdk::python
