"""An exception raised by an application's callable reaches `logging` with the exception as
the record's exc_info, so the traceback beneath the message names the failing line; the
message keeps its text. One row per way the module calls into the application: a
dispatched data callback, a BLE core event callback, an algorithm callback, the callback
transport's write function and a firmware update's progress callback."""

import asyncio
import logging
import threading
import traceback

import pytest
import tolvo_sdk

import device_frames
import emotion_model_files as files
import hooks
from algo_helpers import engine  # noqa: F401  (fixture)

DEVICE = "C0:FF:EE:7B:00:01"
MESSAGE = "raised by the application"
WAIT_S = 10


class CallbackFailure(Exception):
    pass


class FailingCallback:
    """Raises a new CallbackFailure on every call about DEVICE (or about no device) and keeps
    what it raised; calls about devices of other tests return."""

    def __init__(self):
        self.raised = []

    def __call__(self, *args):
        if args and isinstance(args[0], str) and args[0] != DEVICE:
            return
        error = CallbackFailure(MESSAGE)
        self.raised.append(error)
        raise error


class ErrorRecords(logging.Handler):
    """The Error records of one logger; they may arrive on another thread, after the call
    that caused them returned."""

    def __init__(self):
        super().__init__(logging.ERROR)
        self.records = []
        self.arrived = threading.Event()

    def emit(self, record):
        self.records.append(record)
        self.arrived.set()


def answer_with_the_mock(device_id, chunk):
    reply = tolvo_sdk.generate_mock_response(chunk)
    if reply:
        tolvo_sdk.feed_received_data(device_id, reply)


def imu_packet():
    hooks.require()
    return tolvo_sdk._make_imu_data(1, 20, 100, bytes(range(12)), bytes(6), 0.061, 0.07)


def dispatched_imu(callback, request):
    tolvo_sdk.set_imu_data_callback(callback)
    try:
        tolvo_sdk._dispatch_imu(DEVICE, imu_packet())
        assert tolvo_sdk._wait_for_dispatcher("imu_callback", WAIT_S * 1000)
    finally:
        tolvo_sdk.set_imu_data_callback(None)


def ble_battery_level(callback, request):
    hooks.require()
    tolvo_sdk.set_battery_level_callback(callback)
    try:
        tolvo_sdk._run_core_battery_level(DEVICE, 50)
    finally:
        tolvo_sdk.set_battery_level_callback(None)


def emotion_quality(callback, request):
    request.getfixturevalue("engine")
    model = files.write_model(request.getfixturevalue("tmp_path") / "leaf.bin", files.EmotionModelFile())
    tolvo_sdk.load_emotion_model(str(model))
    tolvo_sdk.set_emotion_quality_callback(callback)
    window = [float(i % 7) for i in range(5 * 1536)]
    window[100] = float("nan")  # a window that quality control rejects
    tolvo_sdk.eeg_engine_feed_emotion_window(DEVICE, window)


def transport_write_fn(callback, request):
    def write(device_id, chunk):
        answer_with_the_mock(device_id, chunk)
        callback(device_id, chunk)

    async def command():
        return await tolvo_sdk.set_game_mode(DEVICE, True)

    tolvo_sdk.create_callback_transport(DEVICE, write)
    try:
        assert asyncio.run(command()) is True
    finally:
        device_frames.remove_quietly(tolvo_sdk, DEVICE)


def dfu_progress(callback, request):
    tolvo_sdk.create_callback_transport(DEVICE, answer_with_the_mock)

    async def update():
        await tolvo_sdk.DfuManager(DEVICE, tolvo_sdk.DfuConfig()).start_dfu("/nonexistent/firmware.bin", callback)

    try:
        with pytest.raises(RuntimeError, match="File not found"):
            asyncio.run(update())
    finally:
        device_frames.remove_quietly(tolvo_sdk, DEVICE)


KINDS = [
    (dispatched_imu, "tolvo_sdk.python.callbacks", "Error calling imu_data_callback: "),
    (ble_battery_level, "tolvo_sdk.python.callbacks", "Error calling battery_level_callback: "),
    (emotion_quality, "tolvo_sdk.python.callbacks", "Error calling emotion_quality_callback: "),
    (transport_write_fn, "tolvo_sdk.python.callback_transport", "CallbackTransport write_fn error: "),
    (dfu_progress, "tolvo_sdk.python.dfu", "Progress callback error: "),
]


@pytest.mark.timeout(30)
@pytest.mark.parametrize("call, logger_name, context", KINDS, ids=[kind[0].__name__ for kind in KINDS])
def test_the_raised_exception_and_its_traceback_come_with_the_record(call, logger_name, context, request):
    callback = FailingCallback()
    watch = ErrorRecords()
    logger = logging.getLogger(logger_name)
    logger.addHandler(watch)
    try:
        call(callback, request)
        assert watch.arrived.wait(WAIT_S), "no error record arrived"
    finally:
        logger.removeHandler(watch)

    record = watch.records[0]
    assert record.getMessage() == f"{context}CallbackFailure: {MESSAGE}"
    assert record.exc_info[0] is CallbackFailure
    assert record.exc_info[1] is callback.raised[0]
    failing = traceback.extract_tb(record.exc_info[2])[-1]
    assert (failing.filename, failing.name, failing.line) == (__file__, "__call__", "raise error")
    shown = logging.Formatter("%(message)s").format(record)
    assert shown.startswith(f"{context}CallbackFailure: {MESSAGE}\nTraceback (most recent call last):\n")
    assert shown.endswith(
        f"line {failing.lineno}, in __call__\n    raise error\n{__name__}.CallbackFailure: {MESSAGE}")
