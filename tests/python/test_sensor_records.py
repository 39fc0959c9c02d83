"""The sensor records EEGData (with ChannelStatus), IMUData (with IMUSample) and PPGData,
and the BLE records ScanResult and BLEDeviceInfo: derived values against NumPy, reprs,
docstrings, and that Python can neither build nor change them."""

import numpy as np
import pytest
import tolvo_sdk

import hooks

hooks.require()  # the records are built from given values by test hooks

UNKNOWN, GOOD, POOR, OFF = 0, 1, 2, 3


def statuses(ref2_quality=GOOD, ref2_leadoff=False):
    return [(False, GOOD, 5000.0)] * 6 + [(ref2_leadoff, ref2_quality, 12000.0)]


def make_eeg(voltages, channel_status=(), seq_num=5, timestamp_ms=1000, sample_rate_hz=256, filter=4):
    return tolvo_sdk._make_eeg_data(seq_num, timestamp_ms, sample_rate_hz, list(channel_status), filter,
                                    [float(v) for v in voltages])


def make_imu(acc=b"", gyro=b"", acc_scale=1.0, gyro_scale=1.0, seq_num=1, timestamp_ms=2, sample_rate=100):
    return tolvo_sdk._make_imu_data(seq_num, timestamp_ms, sample_rate, acc, gyro, acc_scale, gyro_scale)


def make_ppg(heart_rate=72, hr_confidence=90, hrv=40, hrv_confidence=80, spo2=98, spo2_confidence=95,
             skin_contact=True, raw_data=(), seq_num=7, timestamp_ms=3000, mode=15, report_rate=4):
    return tolvo_sdk._make_ppg_data(seq_num, timestamp_ms, heart_rate, hr_confidence, hrv, hrv_confidence, spo2,
                                    spo2_confidence, skin_contact, list(raw_data), mode, report_rate)


def float32_bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def linked_ear_oracle(voltages, level):
    """The correction in float32, as NumPy computes it."""
    n = len(voltages) // 7
    samples = np.asarray(voltages[:n * 7], dtype=np.float32).reshape(n, 7)
    scalp, reference = samples[:, :6], samples[:, 6]
    if level == 2:
        return scalp.reshape(-1)
    if level == 1 and n > 0:
        padded = np.concatenate([reference[:1], reference, reference[-1:]])
        reference = np.sort(np.stack([padded[:-2], padded[1:-1], padded[2:]]), axis=0)[1]
    return (scalp - np.float32(0.5) * reference[:, None]).reshape(-1)


def random_voltages(seed, count):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(count) * 150).astype(np.float32)


# EEGData


@pytest.mark.parametrize("channel_status, level", [
    ([], 0),
    (statuses()[:6], 0),
    (statuses(GOOD), 0),
    (statuses(UNKNOWN), 0),
    (statuses(POOR), 1),
    (statuses(OFF), 2),
    (statuses(GOOD, ref2_leadoff=True), 2),
    (statuses(POOR, ref2_leadoff=True), 2),
])
@pytest.mark.parametrize("count", [224, 225, 448, 100, 7, 6, 0])
def test_linked_ear_average_is_bit_exact_against_float32(channel_status, level, count):
    voltages = random_voltages(count * 10 + level, count)
    record = make_eeg(voltages, channel_status)
    assert record.reference_degradation_level == level
    result = record.to_linked_ear_avg()
    assert isinstance(result, list) and all(type(v) is float for v in result)
    assert len(result) == count // 7 * 6
    np.testing.assert_array_equal(float32_bits(result), float32_bits(linked_ear_oracle(voltages, level)))


def test_poor_reference_uses_the_sliding_median():
    reference = [10.0, 0.0, 10.0, 20.0]
    voltages = [v for r in reference for v in [100.0] * 6 + [r]]
    result = make_eeg(voltages, statuses(POOR)).to_linked_ear_avg()
    assert result == [100.0 - offset for offset in [5.0, 5.0, 5.0, 10.0] for _ in range(6)]


def test_attributes_hold_the_packet():
    voltages = random_voltages(1, 224)
    record = make_eeg(voltages, statuses(POOR), seq_num=2**32 - 1, timestamp_ms=77, sample_rate_hz=512, filter=7)
    assert (record.seq_num, record.timestamp_ms, record.sample_rate_hz, record.filter) == (2**32 - 1, 77, 512, 7)
    np.testing.assert_array_equal(float32_bits(record.eeg_voltages), float32_bits(voltages))
    assert record.eeg_voltages is not record.eeg_voltages


def test_channel_status_entries():
    record = make_eeg([0.0] * 7, [(True, OFF, 1.5)] + statuses(POOR)[1:])
    entries = record.channel_status
    assert len(entries) == 7
    first, ref2 = entries[0], entries[6]
    assert (first.leadoff, first.impedance) == (True, 1.5)
    assert first.quality is tolvo_sdk._enum_variant("ContactQuality", OFF)
    assert (ref2.leadoff, ref2.quality, ref2.impedance) == (False, tolvo_sdk._enum_variant("ContactQuality", POOR),
                                                            12000.0)
    assert record.channel_status[0] is not first
    assert make_eeg([]).channel_status == []


def test_channel_status_impedance_is_a_32_bit_float():
    record = make_eeg([], [(False, GOOD, 0.1)] * 7)
    assert record.channel_status[0].impedance == float(np.float32(0.1))


def test_eeg_repr():
    assert repr(make_eeg([0.0] * 224)) == (
        "EEGData(seq_num=5, timestamp_ms=1000, sample_rate_hz=256, filter=4, num_voltages=224)")
    assert repr(make_eeg([], seq_num=0, timestamp_ms=0, sample_rate_hz=0, filter=0)) == (
        "EEGData(seq_num=0, timestamp_ms=0, sample_rate_hz=0, filter=0, num_voltages=0)")


def test_channel_status_has_the_default_repr():
    entry = make_eeg([], statuses()).channel_status[0]
    assert repr(entry).startswith("<builtins.ChannelStatus object at 0x")


def test_eeg_docstrings():
    eeg_class = tolvo_sdk.EEGData
    assert eeg_class.__doc__ == ("Application data types.\n\nThese types represent device data independently of "
                                 "the BLE transport.\nEEG data structure")
    first_lines = {
        "seq_num": "Packet sequence number.",
        "timestamp_ms": "Device timestamp in milliseconds since boot.",
        "sample_rate_hz": "EEG sample rate in Hz.",
        "channel_status": "Optional electrode status entries.",
        "filter": "EegFilterFlag bitmask.",
        "eeg_voltages": "EEG voltages in microvolts.",
    }
    for name, line in first_lines.items():
        assert getattr(eeg_class, name).__doc__.split("\n")[0] == line
    method = eeg_class.to_linked_ear_avg
    assert method.__text_signature__ == "($self)"
    assert method.__doc__.startswith("Apply linked-ear average correction and return the 6-channel voltages.")

    status_class = type(make_eeg([], statuses()).channel_status[0])
    assert status_class.__doc__ == "通道状态信息"
    assert status_class.leadoff.__doc__ == "导联脱落状态\n\n- true: 导联脱落\n- false: 正常接触"
    assert status_class.quality.__doc__ == "接触质量 (基于 ACLQ)"
    assert status_class.impedance.__doc__ == "阻抗值（单位：欧姆 Ω）\n\n通常范围在几千到几十千欧"


# IMUData and IMUSample


@pytest.mark.parametrize("length", [0, 5, 6, 13, 60, 601])
@pytest.mark.parametrize("scale", [0.061, 1.0, 0.00875, -3.5, 1e-30])
def test_scaled_samples_match_numpy(length, scale):
    rng = np.random.default_rng(length)
    data = rng.integers(0, 256, length, dtype=np.uint8).tobytes()
    record = make_imu(acc=data, gyro=data[::-1], acc_scale=scale, gyro_scale=scale * 2)
    for samples, raw, raw_scale in [(record.acc_samples, data, scale), (record.gyro_samples, data[::-1], scale * 2)]:
        whole = len(raw) // 6 * 6
        expected = np.frombuffer(raw[:whole], dtype="<i2").astype(np.float64) * np.float64(np.float32(raw_scale))
        got = np.array([[s.x, s.y, s.z] for s in samples], dtype=np.float64).reshape(-1)
        np.testing.assert_array_equal(got.view(np.uint64), expected.view(np.uint64))
        assert all(type(s.x) is float for s in samples)


def test_scaled_sample_example():
    record = make_imu(acc=bytes([0x00, 0x40, 0x00, 0x00, 0x00, 0xC0]), acc_scale=0.061)
    [sample] = record.acc_samples
    widened = float(np.float32(0.061))
    assert (sample.x, sample.y, sample.z) == (16384 * widened, 0.0, -16384 * widened)
    assert sample.x != 16384 * 0.061


def test_imu_attributes_and_repr():
    acc = bytes(range(13))
    record = make_imu(acc=acc, gyro=b"", acc_scale=0.061, gyro_scale=0.07, seq_num=9, timestamp_ms=50, sample_rate=800)
    assert (record.seq_num, record.timestamp_ms, record.sample_rate) == (9, 50, 800)
    assert record.acc_data == acc and type(record.acc_data) is bytes
    assert record.gyro_data == b""
    assert (record.acc_scale, record.gyro_scale) == (float(np.float32(0.061)), float(np.float32(0.07)))
    assert len(record.acc_samples) == 2 and record.gyro_samples == []
    assert record.acc_samples[0] is not record.acc_samples[0]
    assert repr(record) == "IMUData(seq_num=9, timestamp_ms=50, sample_rate=800, acc_samples=2, gyro_samples=0)"


@pytest.mark.parametrize("raw, scale", [
    ((1, -2, 1000), 1.0),
    ((1, 3, -1), 0.125),  # exact ties: half to even
    ((5, 7, 0), 0.0625),
    ((0, 12345, -32768), -0.061),
    ((32767, 17, 3), 0.1),
])
def test_imu_sample_repr_has_two_decimals(raw, scale):
    data = b"".join(v.to_bytes(2, "little", signed=True) for v in raw)
    [sample] = make_imu(acc=data, acc_scale=scale).acc_samples
    assert repr(sample) == f"IMUSample(x={sample.x:.2f}, y={sample.y:.2f}, z={sample.z:.2f})"


def test_imu_sample_repr_example():
    data = b"".join(v.to_bytes(2, "little", signed=True) for v in (2, -1, 2000))
    [sample] = make_imu(acc=data, acc_scale=0.5).acc_samples
    assert repr(sample) == "IMUSample(x=1.00, y=-0.50, z=1000.00)"


def test_imu_docstrings():
    assert tolvo_sdk.IMUData.__doc__ == "IMU data structure"
    assert tolvo_sdk.IMUSample.__doc__ == "IMU sample with X, Y, Z axes"
    assert tolvo_sdk.IMUData.acc_samples.__doc__.startswith(
        "Parsed accelerometer samples (list of IMUSample with x, y, z)")
    assert tolvo_sdk.IMUData.gyro_samples.__doc__.startswith(
        "Parsed gyroscope samples (list of IMUSample with x, y, z)")
    assert "[x_low, x_high, y_low, y_high, z_low, z_high, ...]" in tolvo_sdk.IMUData.acc_data.__doc__


# PPGData


@pytest.mark.parametrize("value, confidence, valid", [
    (72, 50, False),
    (72, 51, True),
    (0, 100, False),
    (1, 100, True),
    (2**32 - 1, 0, False),
])
def test_validity_tests(value, confidence, valid):
    zeros = dict(heart_rate=0, hr_confidence=0, hrv=0, hrv_confidence=0, spo2=0, spo2_confidence=0)
    hr = make_ppg(**{**zeros, "heart_rate": value, "hr_confidence": confidence})
    hrv = make_ppg(**{**zeros, "hrv": value, "hrv_confidence": confidence})
    spo2 = make_ppg(**{**zeros, "spo2": value, "spo2_confidence": confidence})
    assert (hr.has_valid_hr(), hrv.has_valid_hrv(), spo2.has_valid_spo2()) == (valid, valid, valid)
    assert not (hr.has_valid_hrv() or hr.has_valid_spo2() or hrv.has_valid_hr() or spo2.has_valid_hr())


@pytest.mark.parametrize("length", [0, 1, 4, 9, 403])
def test_raw_channels_deal_values_round_four_lists(length):
    raw = [(i * 2654435761) % 2**32 for i in range(length)]
    channels = make_ppg(raw_data=raw).get_raw_channels()
    assert type(channels) is tuple and len(channels) == 4
    assert [list(c) for c in channels] == [raw[0::4], raw[1::4], raw[2::4], raw[3::4]]


def test_ppg_attributes_and_repr():
    record = make_ppg(raw_data=[1, 2**32 - 1])
    assert (record.seq_num, record.timestamp_ms, record.heart_rate, record.hr_confidence) == (7, 3000, 72, 90)
    assert (record.hrv, record.hrv_confidence, record.spo2, record.spo2_confidence) == (40, 80, 98, 95)
    assert (record.skin_contact, record.raw_data, record.mode, record.report_rate) == (True, [1, 2**32 - 1], 15, 4)
    assert record.raw_data is not record.raw_data
    assert repr(record) == "PPGData(seq=7, hr=72 bpm (90%), hrv=40 ms (80%), spo2=98% (95%), contact=true)"
    assert repr(make_ppg(skin_contact=False)).endswith("contact=false)")


def test_ppg_docstrings():
    cls = tolvo_sdk.PPGData
    assert cls.__doc__ == "PPG data structure\n\nContains heart rate, HRV, SpO2, and raw optical sensor data."
    assert [name for name in vars(cls) if name.startswith(("has_", "get_"))] == [
        "has_valid_hr", "has_valid_spo2", "has_valid_hrv", "get_raw_channels"]
    assert cls.has_valid_hr.__doc__ == "Check if heart rate data is valid"
    assert cls.has_valid_spo2.__doc__ == "Check if SpO2 data is valid"
    assert cls.has_valid_hrv.__doc__ == "Check if HRV data is valid"
    assert cls.get_raw_channels.__doc__ == "Get raw data as 4-channel arrays (Green1, Green2, IR, Red)"
    assert cls.heart_rate.__doc__.split("\n")[0] == "Heart rate in BPM (beats per minute)"


# ScanResult and BLEDeviceInfo


def test_scan_result():
    result = tolvo_sdk._make_scan_result("0A:1B:2C:3D:4E:5F", "TL1B-3A5F8", -67, ["a", "b", "c"])
    assert (result.id, result.name, result.rssi, result.service_uuids) == (
        "0A:1B:2C:3D:4E:5F", "TL1B-3A5F8", -67, ["a", "b", "c"])
    assert result.service_uuids is not result.service_uuids
    assert repr(result) == "ScanResult(id='0A:1B:2C:3D:4E:5F', name='TL1B-3A5F8', rssi=-67, services=3)"
    assert tolvo_sdk.ScanResult.__doc__ == "BLE 扫描结果"
    assert tolvo_sdk.ScanResult.service_uuids.__doc__ == (
        "Service UUIDs advertised by the device (used for automatic device type detection)")


def test_reprs_insert_texts_unescaped():
    result = tolvo_sdk._make_scan_result("x", "it's \"ü\"\n", 0, [])
    assert repr(result) == "ScanResult(id='x', name='it's \"ü\"\n', rssi=0, services=0)"
    info = tolvo_sdk._make_ble_device_info("Acme's", "M1", "SN'1", "HW 2", "1.0.3")
    assert repr(info) == ("BLEDeviceInfo(manufacturer='Acme's', model='M1', serial='SN'1', hardware='HW 2', "
                          "firmware='1.0.3')")
    assert (info.manufacturer, info.model, info.serial, info.hardware, info.firmware) == (
        "Acme's", "M1", "SN'1", "HW 2", "1.0.3")


# Common to the read-only records


def read_only_records():
    return [
        (make_eeg([1.0] * 7, statuses()), ["seq_num", "timestamp_ms", "sample_rate_hz", "channel_status", "filter",
                                           "eeg_voltages", "reference_degradation_level"]),
        (make_eeg([], statuses()).channel_status[0], ["leadoff", "quality", "impedance"]),
        (make_imu(acc=bytes(6)), ["seq_num", "timestamp_ms", "sample_rate", "acc_data", "gyro_data", "acc_scale",
                                  "gyro_scale", "acc_samples", "gyro_samples"]),
        (make_imu(acc=bytes(6)).acc_samples[0], ["x", "y", "z"]),
        (make_ppg(), ["seq_num", "timestamp_ms", "heart_rate", "hr_confidence", "hrv", "hrv_confidence", "spo2",
                      "spo2_confidence", "skin_contact", "raw_data", "mode", "report_rate"]),
        (tolvo_sdk._make_scan_result("a", "b", 1, []), ["id", "name", "rssi", "service_uuids"]),
        (tolvo_sdk._make_ble_device_info("a", "b", "c", "d", "e"),
         ["manufacturer", "model", "serial", "hardware", "firmware"]),
    ]


@pytest.mark.parametrize("record, attributes", read_only_records(), ids=lambda x: type(x).__name__)
def test_records_are_read_only_and_not_constructible(record, attributes):
    cls = type(record)
    assert [name for name in vars(cls) if not name.startswith("_") and name in attributes] == attributes
    for name in attributes:
        before = getattr(record, name)
        with pytest.raises(AttributeError):
            setattr(record, name, before)
        with pytest.raises(AttributeError):
            delattr(record, name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls.__new__(cls)
    assert cls.__module__ == "builtins"


def test_registered_classes_are_the_records_types():
    assert type(make_eeg([])) is tolvo_sdk.EEGData
    assert type(make_imu()) is tolvo_sdk.IMUData
    assert type(make_imu(acc=bytes(6)).acc_samples[0]) is tolvo_sdk.IMUSample
    assert type(make_ppg()) is tolvo_sdk.PPGData
    assert type(tolvo_sdk._make_scan_result("a", "b", 1, [])) is tolvo_sdk.ScanResult
    assert type(tolvo_sdk._make_ble_device_info("a", "b", "c", "d", "e")) is tolvo_sdk.BLEDeviceInfo
    assert not hasattr(tolvo_sdk, "ChannelStatus")
    names = tolvo_sdk.__all__
    assert names[13:20] == ["KeyConfig", "BLEDeviceInfo", "ScanResult", "EEGData", "IMUData", "IMUSample", "PPGData"]
