"""The mock data builders: every frame is read back from its byte layout and its payload
through python3-protobuf, and every signal value is recomputed from its formula in NumPy
float32. The sine is the C library's sinf, which the module calls: NumPy's vectorised
float32 sine differs from it in the last place for many arguments."""

import ctypes
import ctypes.util

import numpy as np
import pytest
import tolvo_sdk

from frames import reply_of

F = np.float32
PI = F(np.pi)
TWO_PI = F(2) * PI
U32 = 2**32

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("sinf", "cosf"):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float]


def sinf(values):
    return np.array([_libm.sinf(float(v)) for v in np.atleast_1d(values)], dtype=np.float32)


def cosf(values):
    return np.array([_libm.cosf(float(v)) for v in np.atleast_1d(values)], dtype=np.float32)


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def as_f32(values):
    return np.array(values, dtype=np.float32)


# ---- EEG

WAVES = {
    "sine": lambda p: sinf(TWO_PI * p),
    "square": lambda p: np.where(p < F(0.5), F(1), F(-1)).astype(np.float32),
    "triangle": lambda p: np.where(p < F(0.5), F(4) * p - F(1), F(3) - F(4) * p).astype(np.float32),
    "sawtooth": lambda p: F(2) * p - F(1),
}
ELECTRODES = [("m1", 5000), ("t3", 8000), ("a1", 12000), ("m2", 18000), ("t4", 6000), ("a2", 25000),
              ("ref2", 3000)]


def expected_voltages(seq, rate, waveform):
    ticks = np.array([(32 * seq + i) % U32 for i in range(32)], dtype=np.uint32).astype(np.float32)
    r = F(rate)
    out = np.empty((32, 7), dtype=np.float32)
    for j in range(6):
        x = F(j) * F(0.3) / TWO_PI + F(2 * j + 8) * ticks / r
        out[:, j] = F(150) * WAVES[waveform](np.fmod(x, F(1)))
    out[:, 6] = F(10) * sinf(ticks * F(0.5) / r * TWO_PI)
    return out.reshape(-1)


def expected_impedances(seq):
    drift = sinf(np.array([F(k) + F(seq) * F(0.1) for k in range(7)], dtype=np.float32))
    return (drift * F(0.2) + F(1)) * as_f32([base for _, base in ELECTRODES])


# At 1725 the float rounding lifts A2 just above 30 kΩ: the one lead-off status these packets hold.
SEQS = [0, 1, 3, 77, 1000, 1725, 2**27, U32 - 1]
RATES = [1, 7, 250, 256, 500, 1000]


@pytest.mark.parametrize("waveform", sorted(WAVES))
@pytest.mark.parametrize("seq", SEQS)
def test_eeg_packet_is_bit_exact(waveform, seq):
    for rate in RATES:
        eeg = reply_of(tolvo_sdk.create_mock_eeg_data_with_waveform(seq, rate, waveform)).sensor_data.eeg_data
        np.testing.assert_array_equal(bits(eeg.eeg_voltages), bits(expected_voltages(seq, rate, waveform)),
                                      err_msg=f"rate {rate}")
        assert eeg.seq_num == seq
        assert eeg.timestamp_ms == seq * 125 % U32
        assert eeg.sample_rate_hz == 256
        assert eeg.filter == 1
        assert list(eeg.sample_timestamps_us) == []
        impedances = expected_impedances(seq)
        for (name, _), impedance in zip(ELECTRODES, impedances):
            status = getattr(eeg.electrode_status, name)
            assert bits(status.impedance) == bits(impedance), name
            assert status.lead_off == bool(impedance > F(30000))
            assert status.aclq_state == 0
        for absent in ("ref1", "bias", "ref1_link"):
            assert not eeg.electrode_status.HasField(absent)


def test_plain_eeg_builder_is_the_sine_waveform():
    for seq, rate in [(0, 256), (3, 250), (123456, 500)]:
        assert tolvo_sdk.create_mock_eeg_data(seq, rate) == tolvo_sdk.create_mock_eeg_data_with_waveform(
            seq, rate, "sine")


def test_eeg_first_samples_match_the_documented_values():
    eeg = reply_of(tolvo_sdk.create_mock_eeg_data(0, 256)).sensor_data.eeg_data
    assert eeg.eeg_voltages[0] == 0.0
    assert eeg.eeg_voltages[1] == pytest.approx(150 * np.sin(0.3), abs=1e-3)
    assert eeg.eeg_voltages[6] == 0.0
    assert eeg.electrode_status.t3.impedance == pytest.approx((np.sin(1) * 0.2 + 1) * 8000, rel=1e-6)
    assert not eeg.electrode_status.t3.lead_off
    packet = reply_of(tolvo_sdk.create_mock_eeg_data(3, 250)).sensor_data.eeg_data
    assert (packet.seq_num, packet.timestamp_ms, packet.sample_rate_hz, packet.filter) == (3, 375, 256, 1)
    assert len(packet.eeg_voltages) == 224


@pytest.mark.parametrize("name", ["Square", "SQUARE", "sQuArE"])
def test_waveform_name_ignores_case(name):
    eeg = reply_of(tolvo_sdk.create_mock_eeg_data_with_waveform(5, 256, name)).sensor_data.eeg_data
    values = np.array(eeg.eeg_voltages).reshape(32, 7)[:, :6]
    assert set(np.unique(values)) == {-150.0, 150.0}


@pytest.mark.parametrize("name", ["noise", "", "sin", "sine ", "Sawtooth!", "S\u0130NE", "tri\u00e1ngle"])
def test_unknown_waveform_raises_value_error(name):
    with pytest.raises(ValueError) as raised:
        tolvo_sdk.create_mock_eeg_data_with_waveform(0, 256, name)
    assert str(raised.value) == (f"Invalid waveform type: '{name}'. "
                                 "Must be one of: sine, square, triangle, sawtooth")


# ---- IMU

def expected_imu(rate):
    n = rate // 20
    acc, gyro = [], []
    for i in range(n):
        theta = F(2 * i) * PI / F(n)
        s, c = sinf(theta)[0], cosf(theta)[0]
        acc.append((F(100) * s, F(100) * c, F(50) * s + F(16384)))
        gyro.append((F(50) * s, F(50) * c, F(30) * s))

    def packed(samples):
        values = np.clip(np.trunc(as_f32(samples).reshape(-1)), -32768, 32767).astype("<i2")
        return values.tobytes()

    return packed(acc), packed(gyro)


@pytest.mark.parametrize("rate, samples, reported", [
    (0, 0, 100), (19, 0, 100), (20, 1, 100), (25, 1, 25), (50, 2, 50), (60, 3, 100), (100, 5, 100),
    (200, 10, 200), (400, 20, 400), (800, 40, 800), (1000, 50, 100), (12345, 617, 100),
])
def test_imu_packet_is_bit_exact(rate, samples, reported):
    for seq in (0, 9, U32 - 1):
        imu = reply_of(tolvo_sdk.create_mock_imu_data(seq, rate)).sensor_data.imu_data
        acc, gyro = expected_imu(rate)
        assert (imu.acc_data, imu.gyro_data) == (acc, gyro)
        assert len(imu.acc_data) == 6 * samples
        assert imu.sample_rate == reported
        assert (imu.seq_num, imu.timestamp_ms) == (seq, seq * 10 % U32)
        assert (imu.acc_scale, imu.gyro_scale) == (1.0, 1.0)


def test_imu_first_sample_at_one_hundred_hertz():
    imu = reply_of(tolvo_sdk.create_mock_imu_data(0, 100)).sensor_data.imu_data
    assert np.frombuffer(imu.acc_data, "<i2")[:3].tolist() == [0, 100, 16384]
    assert np.frombuffer(imu.gyro_data, "<i2")[:3].tolist() == [0, 50, 0]


@pytest.mark.parametrize("rate", [109239, 2_000_000, U32 - 1])
def test_imu_rate_beyond_one_frame_raises(rate):
    with pytest.raises(ValueError, match="frame"):
        tolvo_sdk.create_mock_imu_data(0, rate)


# ---- PPG

def whole_or_zero(value):
    return int(value) if value > 0 else 0


def expected_ppg(seq):
    ticks = np.array([(25 * seq + i) % U32 for i in range(25)], dtype=np.uint32).astype(np.float32)
    e = ticks * F(0.1)
    raw = np.stack([
        50000 + np.trunc(F(10000) * sinf(F(1.2) * e)),
        48000 + np.trunc(F(9000) * sinf(F(1.2) * e + F(0.1))),
        30000 + np.trunc(F(5000) * sinf(e)),
        25000 + np.trunc(F(4000) * sinf(e + F(0.2))),
    ], axis=1).astype(np.int64).tolist()
    f = F(seq) * F(0.1)

    def term(scale, factor):
        return whole_or_zero(F(scale) * sinf(F(factor) * f)[0])

    return {
        "raw": raw,
        "hr": (720 + 10 * term(8, 1), 90 + term(8, 0.3)),
        "spo2": (97 + term(2, 0.3), 88 + term(10, 0.4)),
        "hrv": ([45 + term(15, 0.7)], 85 + term(12, 0.5)),
        "contact": 2 if seq % 20 == 0 else 1,
    }


@pytest.mark.parametrize("seq", list(range(0, 45)) + [1000, 171798692, U32 - 1])
def test_ppg_packet_is_exact(seq):
    ppg = reply_of(tolvo_sdk.create_mock_ppg_data(seq, 9)).sensor_data.ppg_data
    expected = expected_ppg(seq)
    report = ppg.report
    assert [[r.green1, r.green2, r.ir, r.red] for r in report.raw] == expected["raw"]
    assert (report.hr.hr, report.hr.confidence) == expected["hr"]
    assert (report.spo2.spo2, report.spo2.confidence) == expected["spo2"]
    assert (list(report.hrv.rr_intervals), report.hrv.confidence) == expected["hrv"]
    assert report.contact == expected["contact"]
    assert (ppg.seq_num, ppg.timestamp_ms, ppg.report_rate, ppg.mode) == (seq, seq * 40 % U32, 4, 9)


def test_ppg_first_packet():
    ppg = reply_of(tolvo_sdk.create_mock_ppg_data(0, 0)).sensor_data.ppg_data
    assert ppg.report.contact == 2
    assert ppg.report.hr.hr == 720
    assert ppg.report.spo2.spo2 == 97
    assert list(ppg.report.hrv.rr_intervals) == [45]
    assert ppg.timestamp_ms == 0


@pytest.mark.parametrize("seq, heart_rate, spo2, hrv, contact, expected", [
    (7, 0, 98, 0, False, ((0, 0), (98, 92), ([0], 0), 2)),
    (1, 72, 0, 812, True, ((720, 95), (0, 0), ([812], 90), 1)),
    (2, 60, 99, 1000, True, ((600, 95), (99, 92), ([1000], 90), 1)),
    (3, 0x20000000, 1, 1, False, ((0x20000000 * 10 % U32, 95), (1, 92), ([1], 90), 2)),
])
def test_ppg_vitals_packet(seq, heart_rate, spo2, hrv, contact, expected):
    ppg = reply_of(tolvo_sdk.create_mock_ppg_data_with_vitals(seq, heart_rate, spo2, hrv,
                                                                  contact)).sensor_data.ppg_data
    report = ppg.report
    assert list(report.raw) == []
    assert ((report.hr.hr, report.hr.confidence), (report.spo2.spo2, report.spo2.confidence),
            (list(report.hrv.rr_intervals), report.hrv.confidence), report.contact) == expected
    assert (ppg.seq_num, ppg.timestamp_ms, ppg.report_rate, ppg.mode) == (seq, seq * 1000 % U32, 2, 14)


# ---- envelopes

def test_sensor_packets_are_the_only_member():
    frames = {
        "eeg_data": tolvo_sdk.create_mock_eeg_data(1, 256),
        "imu_data": tolvo_sdk.create_mock_imu_data(1, 100),
        "ppg_data": tolvo_sdk.create_mock_ppg_data(1, 1),
    }
    frames["ppg_data "] = tolvo_sdk.create_mock_ppg_data_with_vitals(1, 70, 98, 800, True)
    for member, frame in frames.items():
        reply = reply_of(frame)
        assert [f.name for f, _ in reply.ListFields()] == ["sensor_data"]
        assert [f.name for f, _ in reply.sensor_data.ListFields()] == [member.strip()]


@pytest.mark.parametrize("timestamp, event_type", [(0, 1), (1700000000, 5), (U32 - 1, 0), (5, -7),
                                                   (6, 2**31 - 1), (7, -2**31)])
def test_device_event(pb, timestamp, event_type):
    reply = reply_of(tolvo_sdk.create_mock_device_event(timestamp, event_type))
    expected = pb.TolvoResp()
    if timestamp or event_type:
        expected.device_event.timestamp = timestamp
        expected.device_event.type = event_type
    else:
        expected.device_event.SetInParent()
    assert reply == expected


@pytest.mark.parametrize("msg_id", [0, 42, U32 - 1])
def test_replies_carry_the_message_id(pb, msg_id):
    assert reply_of(tolvo_sdk.build_mock_generic_response(msg_id)) == pb.TolvoResp(msg_id=msg_id)
    info = reply_of(tolvo_sdk.build_mock_device_info_response(msg_id, "SN-\u00e9\u6f22-7"))
    expected = pb.TolvoResp(msg_id=msg_id)
    expected.device_info.serial_number = "SN-\u00e9\u6f22-7"
    assert info == expected


def test_device_info_too_long_for_a_frame_raises():
    assert tolvo_sdk.build_mock_device_info_response(1, "x" * 65000)
    with pytest.raises(ValueError, match="exceeds the frame limit"):
        tolvo_sdk.build_mock_device_info_response(1, "x" * 70000)


# ---- arguments

@pytest.mark.parametrize("call, error", [
    (lambda: tolvo_sdk.create_mock_eeg_data(-1, 256), OverflowError),
    (lambda: tolvo_sdk.create_mock_eeg_data(U32, 256), OverflowError),
    (lambda: tolvo_sdk.create_mock_eeg_data(1.5, 256), TypeError),
    (lambda: tolvo_sdk.create_mock_eeg_data("1", 256), TypeError),
    (lambda: tolvo_sdk.create_mock_eeg_data_with_waveform(0, 256, b"sine"), TypeError),
    (lambda: tolvo_sdk.create_mock_imu_data(0, -20), OverflowError),
    (lambda: tolvo_sdk.create_mock_device_event(0, 2**31), OverflowError),
    (lambda: tolvo_sdk.create_mock_device_event(-1, 1), OverflowError),
    (lambda: tolvo_sdk.create_mock_ppg_data_with_vitals(0, 70, 98, 800, 1), TypeError),
    (lambda: tolvo_sdk.build_mock_device_info_response(1, None), TypeError),
    (lambda: tolvo_sdk.build_mock_generic_response(), TypeError),
])
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_arguments_by_keyword():
    assert tolvo_sdk.create_mock_ppg_data_with_vitals(
        skin_contact=True, hrv=800, spo2=98, heart_rate=70, seq_num=4) == \
        tolvo_sdk.create_mock_ppg_data_with_vitals(4, 70, 98, 800, True)
    assert tolvo_sdk.create_mock_eeg_data_with_waveform(waveform_type="triangle", sample_rate_hz=250, seq_num=2) == \
        tolvo_sdk.create_mock_eeg_data_with_waveform(2, 250, "triangle")
