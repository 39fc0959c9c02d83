"""Shared pieces of the algorithm tests: an engine initialised for one test and left as it
was found, callbacks that collect per device, and the float32 arithmetic the engine's
results follow."""

import ctypes
import itertools
import logging
import threading

import numpy as np
import pytest
import tolvo_sdk

import device_frames
import hooks
from frames import reply_frame

WAIT_S = 30
ALGO_SETTERS = ["set_meditation_callback", "set_emotion_callback", "set_emotion_quality_callback",
                "set_stress_callback", "set_attention_callback"]
_ids = itertools.count()
_libm = ctypes.CDLL("libm.so.6")
_libm.expf.restype = ctypes.c_float
_libm.expf.argtypes = [ctypes.c_float]
F = np.float32


class Collector:
    """A callback that keeps the calls of one device and tells when `wanted` have arrived."""

    def __init__(self, device_id, wanted=1):
        self.device_id = device_id
        self.wanted = wanted
        self.calls = []
        self.changed = threading.Condition()

    def __call__(self, device_id, *args):
        if device_id != self.device_id:
            return
        with self.changed:
            self.calls.append(args)
            self.changed.notify_all()

    def wait(self, wanted=None):
        wanted = self.wanted if wanted is None else wanted
        with self.changed:
            assert self.changed.wait_for(lambda: len(self.calls) >= wanted, WAIT_S), \
                f"only {len(self.calls)} of {wanted} calls arrived"
            return list(self.calls)


class _RecordSeen(logging.Handler):
    def __init__(self, text):
        super().__init__()
        self.text = text
        self.seen = threading.Event()

    def emit(self, record):
        if record.getMessage() == self.text:
            self.seen.set()


def settle_engine():
    """Returns once the engine has taken everything the message handler passed on before the
    call, and its results have reached the callbacks: the handler's packets reach the engine
    in order through one queue, so a marker packet the engine refuses with a warning comes
    out after them; the results of a stretch of inputs leave at its end, which the intake's
    drain waits for."""
    marker = f"algo-marker-{next(_ids)}"
    seen = _RecordSeen(f"Meditation inference requires 256 Hz EEG, got 250 Hz for '{marker}'")
    logger = logging.getLogger("tolvo_sdk.algo.engine")
    logger.addHandler(seen)
    tolvo_sdk.create_callback_transport(marker, lambda data: None)
    try:
        frame = reply_frame(sensor_data={"eeg_data": dict(seq_num=1, sample_rate_hz=250, eeg_voltages=[1.0] * 7)})
        tolvo_sdk.feed_received_data(marker, frame)
        assert seen.seen.wait(WAIT_S), "the engine did not take the marker packet"
        tolvo_sdk._algo_wait_until_drained()
    finally:
        logger.removeHandler(seen)
        device_frames.remove_quietly(tolvo_sdk, marker)


@pytest.fixture
def device_id():
    hooks.require()  # torn down through a test hook
    ident = f"algo-{next(_ids)}"
    tolvo_sdk.create_callback_transport(ident, lambda data: None)
    yield ident
    device_frames.remove_quietly(tolvo_sdk, ident)


@pytest.fixture
def engine():
    """An initialised engine; afterwards shut down, with the default filter mode and smoothing
    window and empty algorithm callbacks."""
    tolvo_sdk.algo_initialize()
    yield tolvo_sdk
    tolvo_sdk.algo_shutdown()
    tolvo_sdk.set_meditation_filter_mode(1)
    tolvo_sdk.set_meditation_smoothing_window(10)
    for setter in ALGO_SETTERS:
        getattr(tolvo_sdk, setter)(None)


def expf(x):
    return F(_libm.expf(float(x)))


def stress_score(ring):
    """The SDNN score of a full ring of RR intervals, in float32 in slot order."""
    ring = [F(x) for x in ring]
    total = F(0)
    for x in ring:
        total = F(total + x)
    mean = F(total / F(40))
    squares = F(0)
    for x in ring:
        d = F(x - mean)
        squares = F(squares + F(d * d))
    sdnn = F(np.sqrt(F(squares / F(39))))
    score = F(F(F(118) * expf(F(F(0.045) * F(F(20) - sdnn)))) - F(18))
    return min(max(score, F(0)), F(100))


def blend(stress, meditation):
    s, m = F(stress), F(meditation)
    if m < F(50):
        s = F(s + F(F(F(F(0.6) * F(F(100) - s)) * F(F(50) - m)) / F(50)))
    else:
        s = F(s - F(F(F(F(0.6) * s) * F(m - F(50))) / F(50)))
    return min(max(s, F(0)), F(100))


def running_means(values):
    """The moving average of window 10 (or more) over its first results: slot-order float32 sums."""
    means = []
    for n in range(1, len(values) + 1):
        total = F(0)
        for v in values[:n]:
            total = F(total + F(v))
        means.append(F(total / F(n)))
    return means


def meditation_blend(calmness, awareness):
    return F(F(F(0.8) * F(calmness)) + F(F(0.2) * F(awareness)))
