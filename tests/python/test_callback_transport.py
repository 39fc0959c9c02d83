"""The callback transport and TolvoDevice.receive_data: frames fed in reach the
callbacks as records, frames sent go to the device's write function, and the device goes
with destroy_callback_transport."""

import asyncio
import itertools
import logging
import threading
from pathlib import Path

import pytest
import tolvo_sdk

import device_frames
import hooks
import frames

WAIT_S = 10
TRANSPORT_LOGGER = "tolvo_sdk.python.callback_transport"
DEVICE_LOGGER = "tolvo_sdk.model.device"
_ids = itertools.count()


@pytest.fixture
def device_id():
    """A fresh id per test: the registry keeps every device for the whole process."""
    hooks.require()  # torn down through a test hook
    ident = f"transport-{next(_ids)}"
    yield ident
    device_frames.remove_quietly(tolvo_sdk, ident)


class Collector:
    """A callback that keeps its calls for one device and tells when enough arrived, or
    when the call `until` arrived."""

    def __init__(self, device_id, wanted=1, until=None):
        self.device_id = device_id
        self.wanted = wanted
        self.until = until
        self.calls = []
        self.done = threading.Event()
        self.lock = threading.Lock()

    def __call__(self, device_id, *args):
        if device_id != self.device_id:
            return
        with self.lock:
            self.calls.append(args)
            if (args == self.until) if self.until else len(self.calls) >= self.wanted:
                self.done.set()

    def wait(self):
        assert self.done.wait(WAIT_S), f"only {len(self.calls)} of {self.wanted} calls arrived"
        return self.calls


def messages(caplog, logger):
    return [r.getMessage() for r in caplog.records if r.name == logger]


def test_create_names_the_device_and_logs(caplog, device_id):
    tolvo_sdk.create_callback_transport(device_id, lambda *args: None)
    assert tolvo_sdk.get_device_name(device_id) == "callback_transport"
    assert messages(caplog, TRANSPORT_LOGGER) == [f"[CallbackTransport] Created for device_id={device_id}"]
    assert f"Created new device state and parser for: {device_id}" in messages(caplog, DEVICE_LOGGER)


def test_eeg_frame_reaches_the_callback_as_a_record(device_id):
    collector = Collector(device_id)
    tolvo_sdk.set_eeg_data_callback(collector)
    voltages = [float(i) for i in range(14)]
    tolvo_sdk.feed_received_data(device_id, device_frames.eeg(96, voltages, timestamp_ms=1234, filter=2))
    ((data,),) = collector.wait()
    assert (data.seq_num, data.timestamp_ms, data.sample_rate_hz, data.filter) == (96, 1234, 256, 2)
    assert list(data.eeg_voltages) == voltages
    assert list(data.channel_status) == []


def test_frames_split_and_joined_arrive_in_order(device_id):
    count = 50
    collector = Collector(device_id, wanted=count)
    tolvo_sdk.set_eeg_data_callback(collector)
    stream = b"".join(device_frames.eeg(32 * i) for i in range(count))
    for at in range(0, len(stream), 45):
        tolvo_sdk.feed_received_data(device_id, stream[at:at + 45])
    assert [data.seq_num for (data,) in collector.wait()] == [32 * i for i in range(count)]


@pytest.mark.parametrize("members, setter, expected", [
    ({"battery_event": {"battery": 80}}, "set_device_event_callback", (5, 0, 80)),
    ({"device_event": {"timestamp": 77, "type": 1}}, "set_device_event_callback", (1, 77, 0)),
    ({"device_event": {"type": 2}}, "set_host_event_callback", (1, 0)),
    ({"audio_event": {"type": 3, "spatial_audio_enabled": True}}, "set_audio_event_callback", (2, 1)),
    ({"active_host_event": {"event_id": 4, "event_type": 2}}, "set_host_event_callback", (2, 4)),
])
def test_events_reach_their_callbacks(device_id, members, setter, expected):
    collector = Collector(device_id)
    getattr(tolvo_sdk, setter)(collector)
    tolvo_sdk.feed_received_data(device_id, frames.reply_frame(**members))
    assert collector.wait() == [expected]


def test_imu_and_ppg_frames_reach_their_callbacks(device_id):
    imu = Collector(device_id)
    ppg = Collector(device_id)
    tolvo_sdk.set_imu_data_callback(imu)
    tolvo_sdk.set_ppg_data_callback(ppg)
    tolvo_sdk.feed_received_data(device_id,
                                 device_frames.imu(3, acc=bytes(range(6)), gyro=b"\x05\x00\x06\x00\x07\x00"))
    tolvo_sdk.feed_received_data(device_id, device_frames.ppg(
        9, contact=1, hr={"hr": 725, "confidence": 90}, hrv={"rr_intervals": [812, 790], "confidence": 60},
        raw=[{"green1": -1, "green2": 2, "ir": 3, "red": 4}]))
    ((imu_data,),) = imu.wait()
    assert (imu_data.seq_num, imu_data.sample_rate) == (3, 100)
    assert bytes(imu_data.acc_data) == bytes(range(6))
    ((ppg_data,),) = ppg.wait()
    assert (ppg_data.seq_num, ppg_data.heart_rate, ppg_data.hr_confidence) == (9, 72, 90)
    assert (ppg_data.hrv, ppg_data.hrv_confidence, ppg_data.skin_contact) == (812, 60, True)
    assert list(ppg_data.raw_data) == [0xFFFFFFFF, 2, 3, 4]


def test_tolvo_device_receive_data_delivers_like_feed(device_id, caplog):
    collector = Collector(device_id, wanted=2)
    tolvo_sdk.set_device_event_callback(collector)
    tolvo_sdk.TolvoDevice.receive_data(device_id, device_frames.battery(10))
    assert f"Created new device state and parser for: {device_id}" in messages(caplog, DEVICE_LOGGER)
    assert tolvo_sdk.TolvoDevice().receive_data(id=device_id, data=bytearray(device_frames.battery(20))) is None
    assert collector.wait() == [(5, 0, 10), (5, 0, 20)]


def test_tolvo_device_class_shape():
    assert tolvo_sdk.TolvoDevice.__doc__.startswith("TolvoDevice class for Python\n\nThis class provides")
    assert tolvo_sdk.TolvoDevice.receive_data.__doc__ == "Receive and parse device data"
    assert tolvo_sdk.TolvoDevice.receive_data.__text_signature__ == "(id, data)"
    with pytest.raises(TypeError):
        tolvo_sdk.TolvoDevice(1)
    with pytest.raises(TypeError):
        tolvo_sdk.TolvoDevice.receive_data("dev", "abc")


@pytest.mark.parametrize("data", ["abc", None, 3, [256]])
def test_feed_refuses_what_is_not_bytes(device_id, data):
    with pytest.raises((TypeError, OverflowError, ValueError)):
        tolvo_sdk.feed_received_data(device_id, data)


def test_feed_refuses_a_str_before_registering(caplog):
    ident = f"never-{next(_ids)}"
    with pytest.raises(TypeError):
        tolvo_sdk.feed_received_data(ident, "abc")
    assert tolvo_sdk.get_device_name(ident) is None
    assert not any(ident in m for m in messages(caplog, DEVICE_LOGGER))


def test_feeding_nothing_logs_the_parsers_error(device_id, caplog):
    assert tolvo_sdk.feed_received_data(device_id, b"") is None
    errors = [r for r in caplog.records if r.getMessage() == "Data should not be empty"]
    assert [r.levelno for r in errors] == [logging.ERROR]


def test_destroy_logs_in_order_and_a_second_destroy_has_no_abort(caplog):
    ident = f"dev1-{next(_ids)}"
    tolvo_sdk.create_callback_transport(ident, lambda *args: None)
    caplog.clear()
    tolvo_sdk.destroy_callback_transport(ident)
    tolvo_sdk.destroy_callback_transport(ident)
    lines = [r.getMessage() for r in caplog.records
             if r.name in (DEVICE_LOGGER, TRANSPORT_LOGGER) and not r.getMessage().startswith("Message ")]
    once = [f"Removing device: {ident}", f"Aborted message listener for device: {ident}",
            f"Device removed (state + parser): {ident}", f"[CallbackTransport] Destroyed device_id={ident}"]
    twice = [once[0], once[2], once[3]]
    assert lines == once + twice


def test_feed_after_destroy_registers_the_device_again(device_id, caplog):
    tolvo_sdk.create_callback_transport(device_id, lambda *args: None)
    tolvo_sdk.destroy_callback_transport(device_id)
    assert tolvo_sdk.get_device_name(device_id) is None
    caplog.clear()
    tolvo_sdk.feed_received_data(device_id, device_frames.battery(1))
    assert messages(caplog, DEVICE_LOGGER).count(f"Created new device state and parser for: {device_id}") == 1
    assert tolvo_sdk.get_device_name(device_id) is None


def run_command(command, *args):
    """Runs a coroutine function of the module: its awaitable needs a running loop."""
    async def call():
        return await command(*args)
    return asyncio.run(call())


class Echo:
    """A write function that answers every request with an empty reply of its message id."""

    def __init__(self, device_id, fail=None):
        self.device_id = device_id
        self.fail = fail
        self.chunks = []

    def __call__(self, device_id, data):
        self.chunks.append((device_id, data))
        request = frames.schema().TolvoReq()
        request.ParseFromString(bytes(data[12:-2]))
        tolvo_sdk.feed_received_data(self.device_id, frames.reply_frame(msg_id=request.msg_id))
        if self.fail:
            raise self.fail


def test_commands_go_to_the_write_function(device_id):
    echo = Echo(device_id)
    tolvo_sdk.create_callback_transport(device_id, echo)
    assert run_command(tolvo_sdk.set_game_mode, device_id, True) is True
    ((called_id, data),) = echo.chunks
    assert called_id == device_id and type(data) is bytes and data[:4] == b"VMBL"


class ErrorWatch(logging.Handler):
    """Keeps the Error records of one logger; they may be written after the command
    returns, once the sending thread lets go of its locks."""

    def __init__(self):
        super().__init__(logging.ERROR)
        self.messages = []
        self.arrived = threading.Event()

    def emit(self, record):
        self.messages.append(record.getMessage())
        self.arrived.set()


def test_a_raising_write_function_is_logged_and_the_send_counts(device_id):
    watch = ErrorWatch()
    logger = logging.getLogger(TRANSPORT_LOGGER)
    logger.addHandler(watch)
    try:
        tolvo_sdk.create_callback_transport(device_id, Echo(device_id, fail=ValueError("boom")))
        assert run_command(tolvo_sdk.set_game_mode, device_id, True) is True
        assert watch.arrived.wait(WAIT_S)
    finally:
        logger.removeHandler(watch)
    assert watch.messages == ["CallbackTransport write_fn error: ValueError: boom"]


def test_a_second_create_replaces_the_write_function(device_id):
    first, second = Echo(device_id), Echo(device_id)
    tolvo_sdk.create_callback_transport(device_id, first)
    tolvo_sdk.create_callback_transport(device_id, second)
    assert run_command(tolvo_sdk.set_game_mode, device_id, False) is True
    assert (len(first.chunks), len(second.chunks)) == (0, 1)


@hooks.needed
def test_destroy_during_traffic():
    """Feeders keep sending while the device is destroyed again and again: nothing hangs
    or crashes, and the device ends registered again by the late bytes or not at all."""
    ident = f"churn-{next(_ids)}"
    stop = threading.Event()
    errors = []

    def feed():
        try:
            seq = itertools.count()
            while not stop.is_set():
                tolvo_sdk.feed_received_data(ident, device_frames.eeg(32 * next(seq)) + device_frames.battery(50))
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    tolvo_sdk.set_eeg_data_callback(lambda *args: None)
    feeders = [threading.Thread(target=feed) for _ in range(4)]
    for feeder in feeders:
        feeder.start()
    try:
        for _ in range(50):
            tolvo_sdk.create_callback_transport(ident, lambda *args: None)
            tolvo_sdk.destroy_callback_transport(ident)
    finally:
        stop.set()
        for feeder in feeders:
            feeder.join(WAIT_S)
    assert not any(feeder.is_alive() for feeder in feeders)
    assert errors == []
    # The device still works after the churn; events of the churn may still be queued.
    collector = Collector(ident, until=(5, 0, 99))
    tolvo_sdk.set_device_event_callback(collector)
    tolvo_sdk.feed_received_data(ident, device_frames.battery(99))
    collector.wait()
    device_frames.remove_quietly(tolvo_sdk, ident)


@hooks.needed
def test_feeding_and_reading_from_many_threads_finishes():
    """Python threads feed frames while others read names and loss statistics, with every
    record logged at DEBUG: a lock taken under the interpreter lock would hang here."""
    ids = [f"probe-{next(_ids)}" for _ in range(3)]
    rounds = 200
    errors = []

    def feeder(ident):
        try:
            for seq in range(rounds):
                tolvo_sdk.feed_received_data(ident, device_frames.eeg(32 * seq) + device_frames.imu(seq))
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    def reader(ident):
        try:
            for _ in range(rounds):
                tolvo_sdk.set_device_name(ident, "TL1B-probe")
                tolvo_sdk.get_device_name(ident)
                tolvo_sdk.get_device_short_name(ident)
                tolvo_sdk.get_eeg_loss_stats(ident)
                tolvo_sdk.reset_imu_loss_stats(ident)
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    tolvo_sdk.set_eeg_data_callback(lambda device_id, data: logging.getLogger("probe").debug("%s", data.seq_num))
    threads = [threading.Thread(target=f, args=(i,)) for i in ids for f in (feeder, reader)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads), "a feeder or reader hung"
    assert errors == []
    device_frames.remove_quietly(tolvo_sdk, *ids)


def test_the_process_exits_cleanly_while_threads_feed(run_fresh):
    """Daemon threads feed and read while the interpreter exits. A thread that Python ends
    then must be ended where unwinding is allowed, never inside the release of one of our
    locks (which would abort the process); the race is narrow, so it runs several times."""
    code = f"""
        import logging, sys, threading
        logging.getLogger().setLevel(logging.DEBUG)
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        import tolvo_sdk
        import device_frames
        frame = device_frames.eeg(0) + device_frames.battery(5) + b"garbage" * 3
        started = threading.Barrier(5)
        def feed(n):
            started.wait()
            while True:
                tolvo_sdk.feed_received_data(f"exit-{{n}}", frame)
                tolvo_sdk.get_eeg_loss_stats(f"exit-{{n}}")
        for n in range(4):
            threading.Thread(target=feed, args=(n,), daemon=True).start()
        started.wait()
    """
    for _ in range(10):
        result = run_fresh(code)
        assert result.returncode == 0, result.stderr
