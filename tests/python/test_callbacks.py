"""The callback setters: the six kinds delivered through the dispatchers, the BLE core's
four event callbacks, what None does, and how exceptions raised by callbacks are logged.

Records and events go through the real slots and dispatchers; `_wait_for_dispatcher`
returns once every job queued before it has run. The dispatchers are process-wide, so
packets of devices that other tests feed may still arrive: callbacks here keep only
what comes from DEVICE."""

import gc
import logging
import threading
import weakref

import numpy as np
import pytest
import tolvo_sdk

import hooks

hooks.require()  # records and events reach the dispatchers through the test hooks

CALLBACK_LOGGER = "tolvo_sdk.python.callbacks"
WAIT_MS = 10_000
DEVICE = "C0:FF:EE:0B:5E:01"

ALL_SETTERS = [
    "set_eeg_data_callback", "set_imu_data_callback", "set_ppg_data_callback", "set_host_event_callback",
    "set_audio_event_callback", "set_device_event_callback", "set_adapter_state_callback",
    "set_connection_state_callback", "set_battery_level_callback", "set_device_discovered_callback",
]


def drain_dispatchers():
    for name in DISPATCHERS.values():
        assert tolvo_sdk._wait_for_dispatcher(name, WAIT_MS)


@pytest.fixture(autouse=True)
def empty_slots():
    drain_dispatchers()
    yield
    for name in ALL_SETTERS:
        getattr(tolvo_sdk, name)(None)
    drain_dispatchers()


def from_elsewhere(args):
    return bool(args) and isinstance(args[0], str) and ":" in args[0] and args[0] != DEVICE


class Recorder:
    """Keeps the calls of DEVICE, and those that carry no device id."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        if not from_elsewhere(args):
            self.calls.append(args)


def eeg_packet(count=224, seq_num=5, channel_status=()):
    voltages = (np.random.default_rng(count).standard_normal(count) * 100).astype(np.float32)
    return tolvo_sdk._make_eeg_data(seq_num, 1000, 256, list(channel_status), 4, [float(v) for v in voltages])


def imu_packet(seq_num=1):
    return tolvo_sdk._make_imu_data(seq_num, 20, 100, bytes(range(12)), bytes(6), 0.061, 0.07)


def ppg_packet(seq_num=1):
    return tolvo_sdk._make_ppg_data(seq_num, 30, 72, 90, 40, 80, 98, 95, True, [1, 2, 3, 4], 15, 4)


# setter -> (how to deliver one event, dispatcher name)
DISPATCHERS = {
    "set_eeg_data_callback": "eeg_callback",
    "set_imu_data_callback": "imu_callback",
    "set_ppg_data_callback": "ppg_callback",
    "set_host_event_callback": "host_event_callback",
    "set_audio_event_callback": "audio_event_callback",
    "set_device_event_callback": "device_event_callback",
}

DELIVERIES = {
    "set_eeg_data_callback": lambda: tolvo_sdk._dispatch_eeg(DEVICE, eeg_packet()),
    "set_imu_data_callback": lambda: tolvo_sdk._dispatch_imu(DEVICE, imu_packet()),
    "set_ppg_data_callback": lambda: tolvo_sdk._dispatch_ppg(DEVICE, ppg_packet()),
    "set_host_event_callback": lambda: tolvo_sdk._dispatch_host_event(DEVICE, 3, 2**32 - 1),
    "set_audio_event_callback": lambda: tolvo_sdk._dispatch_audio_event(DEVICE, 1, 7),
    "set_device_event_callback": lambda: tolvo_sdk._dispatch_device_event(DEVICE, 5, 0, 80),
}


def deliver(setter):
    DELIVERIES[setter]()
    assert tolvo_sdk._wait_for_dispatcher(DISPATCHERS[setter], WAIT_MS)


def callback_errors(caplog):
    return [r.getMessage() for r in caplog.records if r.name == CALLBACK_LOGGER and r.levelno == logging.ERROR]


# The six dispatched kinds


def test_records_reach_their_callbacks_with_the_packets_contents():
    received = {name: Recorder() for name in ["eeg", "imu", "ppg"]}
    tolvo_sdk.set_eeg_data_callback(received["eeg"])
    tolvo_sdk.set_imu_data_callback(received["imu"])
    tolvo_sdk.set_ppg_data_callback(received["ppg"])
    eeg, imu, ppg = eeg_packet(), imu_packet(9), ppg_packet(11)
    for setter in ["set_eeg_data_callback", "set_imu_data_callback", "set_ppg_data_callback"]:
        deliver(setter)

    [(eeg_id, eeg_got)] = received["eeg"].calls
    assert eeg_id == DEVICE and type(eeg_got) is tolvo_sdk.EEGData
    assert (repr(eeg_got), eeg_got.eeg_voltages) == (repr(eeg), eeg.eeg_voltages)
    [(imu_id, imu_got)] = received["imu"].calls
    assert (imu_id, type(imu_got), imu_got.seq_num, imu_got.acc_data) == (DEVICE, tolvo_sdk.IMUData, 1, imu.acc_data)
    [(ppg_id, ppg_got)] = received["ppg"].calls
    assert (ppg_id, repr(ppg_got)) == (DEVICE, repr(ppg_packet()))


@pytest.mark.parametrize("setter, expected", [
    ("set_host_event_callback", (DEVICE, 3, 2**32 - 1)),
    ("set_audio_event_callback", (DEVICE, 1, 7)),
    ("set_device_event_callback", (DEVICE, 5, 0, 80)),
])
def test_events_reach_their_callbacks(setter, expected):
    recorder = Recorder()
    getattr(tolvo_sdk, setter)(recorder)
    deliver(setter)
    assert recorder.calls == [expected]


def test_packets_of_one_kind_arrive_in_order():
    recorder = Recorder()
    tolvo_sdk.set_imu_data_callback(recorder)
    for seq in range(300):
        tolvo_sdk._dispatch_imu(DEVICE, imu_packet(seq))
    assert tolvo_sdk._wait_for_dispatcher("imu_callback", WAIT_MS)
    assert [(device, data.seq_num) for device, data in recorder.calls] == [(DEVICE, s) for s in range(300)]


@pytest.mark.parametrize("setter", DISPATCHERS)
def test_none_empties_the_slot_and_jobs_are_dropped_without_a_record(setter, caplog):
    recorder = Recorder()
    getattr(tolvo_sdk, setter)(recorder)
    getattr(tolvo_sdk, setter)(None)
    deliver(setter)
    assert recorder.calls == []
    assert [r for r in caplog.records if r.name.startswith(("tolvo_sdk.python", "tolvo_sdk.utils"))
            and r.levelno >= logging.WARNING] == []


def test_a_callback_set_while_jobs_wait_receives_them():
    first_running, release_first = threading.Event(), threading.Event()
    first, second = Recorder(), Recorder()

    def blocking(device_id, data):
        if device_id != DEVICE:
            return
        first(device_id, data.seq_num)
        first_running.set()
        release_first.wait(WAIT_MS / 1000)

    tolvo_sdk.set_ppg_data_callback(blocking)
    tolvo_sdk._dispatch_ppg(DEVICE, ppg_packet(1))
    assert first_running.wait(WAIT_MS / 1000)
    tolvo_sdk._dispatch_ppg(DEVICE, ppg_packet(2))
    tolvo_sdk._dispatch_ppg(DEVICE, ppg_packet(3))
    tolvo_sdk.set_ppg_data_callback(lambda device_id, data: second(device_id, data.seq_num))
    release_first.set()
    assert tolvo_sdk._wait_for_dispatcher("ppg_callback", WAIT_MS)
    assert (first.calls, second.calls) == ([(DEVICE, 1)], [(DEVICE, 2), (DEVICE, 3)])


def test_a_callback_may_call_its_own_setter():
    seen = []

    def replacement(device_id, data):
        if device_id == DEVICE:
            seen.append(("replacement", data.seq_num))

    def replaces_itself(device_id, data):
        if device_id == DEVICE:
            seen.append(("first", data.seq_num))
            tolvo_sdk.set_imu_data_callback(replacement)

    def removes_itself(device_id, data):
        if device_id == DEVICE:
            seen.append(("removing", data.seq_num))
            tolvo_sdk.set_imu_data_callback(None)

    tolvo_sdk.set_imu_data_callback(replaces_itself)
    for seq in range(3):
        tolvo_sdk._dispatch_imu(DEVICE, imu_packet(seq))
    assert tolvo_sdk._wait_for_dispatcher("imu_callback", WAIT_MS)
    tolvo_sdk.set_imu_data_callback(removes_itself)
    for seq in range(3, 5):
        tolvo_sdk._dispatch_imu(DEVICE, imu_packet(seq))
    assert tolvo_sdk._wait_for_dispatcher("imu_callback", WAIT_MS)
    assert seen == [("first", 0), ("replacement", 1), ("replacement", 2), ("removing", 3)]


def test_replaced_callables_are_released():
    class Callback:
        def __call__(self, *args):
            tolvo_sdk.set_host_event_callback(None)

    callback = Callback()
    alive = weakref.ref(callback)
    tolvo_sdk.set_host_event_callback(callback)
    del callback
    # The dispatcher thread lets go of it without the interpreter lock; the release is
    # done by the next thread that takes the lock, here the waiting one.
    deliver("set_host_event_callback")
    gc.collect()
    assert alive() is None


# The re-referenced EEG callback


def rereference_oracle(voltages):
    n = len(voltages) // 7
    samples = np.asarray(voltages[:n * 7], dtype=np.float32).reshape(n, 7)
    return (samples[:, :6] - np.float32(0.5) * samples[:, 6:7]).reshape(-1)


def test_the_setter_called_last_decides_the_eeg_form():
    raw, reref = Recorder(), Recorder()
    tolvo_sdk.set_eeg_data_callback(raw)
    tolvo_sdk.set_eeg_data_reref_callback(reref)
    deliver("set_eeg_data_callback")
    tolvo_sdk.set_eeg_data_callback(raw)
    deliver("set_eeg_data_callback")
    assert [len(data.eeg_voltages) for _, data in reref.calls] == [192]
    assert [len(data.eeg_voltages) for _, data in raw.calls] == [224]


@pytest.mark.parametrize("count", [224, 448, 225, 100, 7, 6, 0])
def test_every_whole_sample_is_re_referenced(count):
    recorder = Recorder()
    tolvo_sdk.set_eeg_data_reref_callback(recorder)
    packet = eeg_packet(count, seq_num=77, channel_status=[(False, 1, 10.0)] * 6 + [(True, 3, 0.0)])
    tolvo_sdk._dispatch_eeg(DEVICE, packet)
    assert tolvo_sdk._wait_for_dispatcher("eeg_callback", WAIT_MS)
    [(device_id, data)] = recorder.calls
    assert device_id == DEVICE
    expected = rereference_oracle(packet.eeg_voltages)
    assert len(data.eeg_voltages) == count // 7 * 6
    np.testing.assert_array_equal(np.asarray(data.eeg_voltages, dtype=np.float32).view(np.uint32),
                                  expected.view(np.uint32))
    assert repr(data) == f"EEGData(seq_num=77, timestamp_ms=1000, sample_rate_hz=256, filter=4, num_voltages={len(expected)})"
    assert [(s.leadoff, int(s.quality), s.impedance) for s in data.channel_status] == (
        [(False, 1, 10.0)] * 6 + [(True, 3, 0.0)])


def test_re_referencing_example():
    recorder = Recorder()
    tolvo_sdk.set_eeg_data_reref_callback(recorder)
    tolvo_sdk._dispatch_eeg(DEVICE, tolvo_sdk._make_eeg_data(1, 2, 256, [], 0, [3.0] * 6 + [10.0]))
    assert tolvo_sdk._wait_for_dispatcher("eeg_callback", WAIT_MS)
    [(_, data)] = recorder.calls
    assert data.eeg_voltages == [-2.0] * 6


@pytest.mark.parametrize("ref2", [(False, 1, 1.0), (False, 2, 1.0), (True, 3, 1.0)])
def test_linked_ear_average_of_re_referenced_data_is_the_data(ref2):
    recorder = Recorder()
    tolvo_sdk.set_eeg_data_reref_callback(recorder)
    tolvo_sdk._dispatch_eeg(DEVICE, eeg_packet(224, channel_status=[(False, 1, 1.0)] * 6 + [ref2]))
    assert tolvo_sdk._wait_for_dispatcher("eeg_callback", WAIT_MS)
    [(_, data)] = recorder.calls
    assert data.to_linked_ear_avg() == data.eeg_voltages


# Exceptions raised by callbacks


def raising(error):
    def callback(*args):
        if not from_elsewhere(args):
            raise error
    return callback


@pytest.mark.parametrize("setter, name", [
    ("set_eeg_data_callback", "eeg_data_callback"),
    ("set_eeg_data_reref_callback", "eeg_data_callback"),
    ("set_imu_data_callback", "imu_data_callback"),
    ("set_ppg_data_callback", "ppg_data_callback"),
    ("set_host_event_callback", "host_event_callback"),
    ("set_audio_event_callback", "audio_event_callback"),
    ("set_device_event_callback", "device_event_callback"),
])
def test_an_exception_is_logged_with_the_kinds_name(setter, name, caplog):
    getattr(tolvo_sdk, setter)(raising(ValueError("bad value")))
    delivery = setter.replace("_reref", "")
    deliver(delivery)
    assert callback_errors(caplog) == [f"Error calling {name}: ValueError: bad value"]


def test_each_packet_logs_its_own_error_and_delivery_goes_on(caplog):
    calls = []

    def callback(device_id, data):
        if device_id == DEVICE:
            calls.append(data.seq_num)
            raise RuntimeError("x")

    tolvo_sdk.set_imu_data_callback(callback)
    for seq in range(5):
        tolvo_sdk._dispatch_imu(DEVICE, imu_packet(seq))
    assert tolvo_sdk._wait_for_dispatcher("imu_callback", WAIT_MS)
    assert calls == list(range(5))
    assert callback_errors(caplog) == ["Error calling imu_data_callback: RuntimeError: x"] * 5


def test_a_non_callable_is_accepted_and_fails_when_called(caplog):
    assert tolvo_sdk.set_imu_data_callback(5) is None
    deliver("set_imu_data_callback")
    assert callback_errors(caplog) == ["Error calling imu_data_callback: TypeError: 'int' object is not callable"]


def test_an_exception_without_message_and_a_custom_type(caplog):
    class SensorGlitch(Exception):
        pass

    tolvo_sdk.set_host_event_callback(raising(SensorGlitch()))
    deliver("set_host_event_callback")
    tolvo_sdk.set_host_event_callback(raising(KeyError("k")))
    deliver("set_host_event_callback")
    assert callback_errors(caplog) == ["Error calling host_event_callback: SensorGlitch: ",
                                       "Error calling host_event_callback: KeyError: 'k'"]


# The BLE core's four callbacks, raised on a native thread through the core's runners


def test_adapter_state_names():
    recorder = Recorder()
    tolvo_sdk.set_adapter_state_callback(recorder)
    for state in [0, 1, 2]:
        tolvo_sdk._run_core_adapter_state(state)
    assert recorder.calls == [("Unknown",), ("PoweredOn",), ("PoweredOff",)]


@pytest.mark.parametrize("core_state, python_state", [
    (0, "Connecting"), (1, "Connected"), (2, "Disconnecting"), (3, "Disconnected"),
])
def test_connection_states_map_to_the_python_numbering(core_state, python_state):
    recorder = Recorder()
    tolvo_sdk.set_connection_state_callback(recorder)
    tolvo_sdk._run_core_connection_state(DEVICE.lower(), core_state)
    [(device_id, state)] = recorder.calls
    assert device_id == DEVICE
    assert state is getattr(tolvo_sdk.ConnectionState, python_state)


def test_battery_level_and_discovered_device():
    levels, found = Recorder(), Recorder()
    tolvo_sdk.set_battery_level_callback(levels)
    tolvo_sdk.set_device_discovered_callback(found)
    tolvo_sdk._run_core_battery_level(DEVICE, 255)
    tolvo_sdk._run_core_device_discovered(tolvo_sdk._make_scan_result(DEVICE, "TL1B-3A5F8", -60, ["a", "b"]))
    assert levels.calls == [(DEVICE, 255)]
    [(result,)] = found.calls
    assert type(result) is tolvo_sdk.ScanResult
    assert repr(result) == f"ScanResult(id='{DEVICE}', name='TL1B-3A5F8', rssi=-60, services=2)"


@pytest.mark.parametrize("setter, run, name", [
    ("set_adapter_state_callback", lambda: tolvo_sdk._run_core_adapter_state(1), "adapter_state_callback"),
    ("set_connection_state_callback", lambda: tolvo_sdk._run_core_connection_state(DEVICE, 1),
     "connection_state_callback"),
    ("set_battery_level_callback", lambda: tolvo_sdk._run_core_battery_level(DEVICE, 50), "battery_level_callback"),
    ("set_device_discovered_callback",
     lambda: tolvo_sdk._run_core_device_discovered(tolvo_sdk._make_scan_result("a", "b", 0, [])),
     "device_discovered_callback"),
])
def test_ble_callback_exceptions_are_logged_and_none_calls_nothing(setter, run, name, caplog):
    getattr(tolvo_sdk, setter)(raising(RuntimeError("boom")))
    run()
    assert callback_errors(caplog) == [f"Error calling {name}: RuntimeError: boom"]
    caplog.clear()
    getattr(tolvo_sdk, setter)(None)
    run()
    assert [r for r in caplog.records if r.levelno >= logging.WARNING] == []


def test_none_counts_as_a_set_adapter_state_callback(run_fresh):
    result = run_fresh("""
        import logging
        logging.basicConfig(level=logging.DEBUG, format="%(name)s %(message)s")
        import tolvo_sdk
        tolvo_sdk._run_core_adapter_state(2)
        tolvo_sdk.set_adapter_state_callback(None)
        tolvo_sdk._run_core_adapter_state(1)
    """)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stderr.splitlines() if line.startswith("qv_ble_core.callbacks")]
    assert lines == ["qv_ble_core.callbacks run_adapter_state_callback: PoweredOff",
                     "qv_ble_core.callbacks Adapter state callback is not set",
                     "qv_ble_core.callbacks run_adapter_state_callback: PoweredOn"]


# Setters as module functions


def test_setter_signatures_and_help():
    for name in ALL_SETTERS + ["set_eeg_data_reref_callback"]:
        assert getattr(tolvo_sdk, name).__text_signature__ == "(callback)"
    assert tolvo_sdk.set_eeg_data_callback.__doc__.startswith(
        "Set EEG data callback (raw 7-channel data, ch6 = REF1 - REF2).")
    assert tolvo_sdk.set_eeg_data_reref_callback.__doc__.startswith(
        "Set EEG data callback with linked-ear average corrected 6-channel data.")
    assert tolvo_sdk.set_imu_data_callback.__doc__.startswith("Set IMU data callback")
    assert tolvo_sdk.set_ppg_data_callback.__doc__.startswith("Set PPG data callback")
    for name in ["set_device_event_callback", "set_audio_event_callback", "set_host_event_callback",
                 "set_adapter_state_callback", "set_battery_level_callback"]:
        assert getattr(tolvo_sdk, name).__doc__ is None
    with pytest.raises(TypeError):
        tolvo_sdk.set_host_event_callback()
    recorder = Recorder()
    assert tolvo_sdk.set_host_event_callback(callback=recorder) is None
    deliver("set_host_event_callback")
    assert len(recorder.calls) == 1


def test_no_callback_runs_once_the_interpreter_is_exiting(run_fresh):
    result = run_fresh("""
        import atexit, sys

        calls = []

        def after_module_exit_hook():
            tolvo_sdk.set_host_event_callback(lambda *args: calls.append(args))
            tolvo_sdk._dispatch_host_event("dev", 1, 2)
            drained = tolvo_sdk._wait_for_dispatcher("host_event_callback", 10000)
            sys.stdout.write(f"{drained} {calls}\\n")
            sys.stdout.flush()

        atexit.register(after_module_exit_hook)
        import tolvo_sdk
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True []"
