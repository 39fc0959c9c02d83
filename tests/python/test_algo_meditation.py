"""Meditation from mock EEG frames end to end: frames into feed_received_data, the message
handler's EEG route into the engine, the model on the native back end (or the built-in one
when no library is found), and the meditation callback; the numbers follow a NumPy forward
pass of the embedded model and the engine's float32 smoothing."""

import logging
import os
import shutil
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import numpy as np
import pytest
import tolvo_sdk

import device_frames
import emotion_model_files
import hooks
import tflite_oracle
from algo_helpers import WAIT_S, Collector, device_id, engine, meditation_blend, running_means, settle_engine, F  # noqa: F401

PACKETS_TO_FIRST = 40
MODEL_CHANNELS = [6, 2, 0]  # REF1, A1, M1


@pytest.fixture(scope="module")
def oracle():
    return tflite_oracle.Model(tflite_oracle.to_json(tflite_oracle.MODEL.read_bytes()))


def stream_mock_eeg(device, packets, first_seq=0):
    """Feeds mock EEG frames and returns their voltages as float32 samples x 7, as the EEG
    callback received them."""
    records = Collector(device, packets)
    tolvo_sdk.set_eeg_data_callback(records)
    try:
        for seq in range(first_seq, first_seq + packets):
            tolvo_sdk.feed_received_data(device, tolvo_sdk.create_mock_eeg_data(seq, 256))
        voltages = [np.asarray(record.eeg_voltages, dtype=np.float32) for (record,) in records.wait()]
    finally:
        tolvo_sdk.set_eeg_data_callback(None)
    return np.concatenate(voltages).reshape(-1, 7)


def expected_results(oracle, samples, count):
    """(meditation, calmness, awareness) of the first `count` inferences with filtering disabled."""
    calm, aware = [], []
    for k in range(count):
        window = samples[256 * k:256 * k + 1280, MODEL_CHANNELS]
        (outputs,) = oracle.forward(window)
        o0, o1 = np.clip(outputs.ravel()[:2], 0.0, 1.0).astype(np.float32)
        calm.append(F(o0 * F(100)))
        aware.append(F(o1 * F(100)))
    return [(meditation_blend(c, a), c, a) for c, a in zip(running_means(calm), running_means(aware))]


def test_mock_eeg_yields_the_models_meditation(engine, device_id, oracle):
    tolvo_sdk.set_meditation_filter_mode(0)
    results, attention = Collector(device_id, 3), Collector(device_id)
    tolvo_sdk.set_meditation_callback(results)
    tolvo_sdk.set_attention_callback(attention)
    samples = stream_mock_eeg(device_id, PACKETS_TO_FIRST + 16)
    got = results.wait()
    assert len(got) == 3
    assert attention.calls == []  # no attention value is computed
    expected = expected_results(oracle, samples, 3)
    # The back ends agree with the NumPy pass to 1e-5 on outputs in 0..1, so 1e-3 after scaling.
    np.testing.assert_allclose(np.array(got), np.array(expected, dtype=np.float64), rtol=0, atol=1e-3)


def test_a_busy_meditation_callback_does_not_hold_up_the_eeg_stream(engine, device_id):
    # The callback of the first result waits for the EEG callback of a later packet; were
    # the engine on the stream's path, that packet could not arrive while it waits.
    last = PACKETS_TO_FIRST + 4
    later_packet = threading.Event()
    waited = []

    def meditation(device, *scores):
        if device == device_id and not waited:
            waited.append(later_packet.wait(10))

    def eeg(device, record):
        if device == device_id and record.seq_num == last:
            later_packet.set()

    tolvo_sdk.set_meditation_callback(meditation)
    tolvo_sdk.set_eeg_data_callback(eeg)
    try:
        for seq in range(last + 1):
            tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_eeg_data(seq, 256))
        assert later_packet.wait(WAIT_S)
        settle_engine()
    finally:
        tolvo_sdk.set_eeg_data_callback(None)
    assert waited == [True]


@hooks.needed
def test_filtering_changes_the_result_and_each_device_keeps_its_own(engine, oracle):
    ids = ["med-a", "med-b"]
    for ident in ids:
        tolvo_sdk.create_callback_transport(ident, lambda data: None)
    try:
        collectors = {ident: Collector(ident, 1) for ident in ids}
        tolvo_sdk.set_meditation_callback(lambda ident, *args: collectors[ident](ident, *args))
        stream_mock_eeg("med-a", PACKETS_TO_FIRST)
        # A packet's EEG callback may come before the result it completes.
        (filtered,) = collectors["med-a"].wait()
        tolvo_sdk.set_meditation_filter_mode(0)
        samples = stream_mock_eeg("med-b", PACKETS_TO_FIRST)
        (unfiltered,) = collectors["med-b"].wait()
        # b's first result is its own, not averaged with a's.
        np.testing.assert_allclose(unfiltered, expected_results(oracle, samples, 1)[0], atol=1e-3)
        assert filtered != unfiltered
    finally:
        device_frames.remove_quietly(tolvo_sdk, *ids)


@pytest.mark.parametrize("values, channels", [(192, 6), (100, 1)])
def test_the_handler_passes_the_channel_count_it_derives(engine, device_id, tmp_path, caplog, values, channels):
    path = emotion_model_files.write_model(tmp_path / "model.bin", emotion_model_files.EmotionModelFile())
    tolvo_sdk.load_emotion_model(str(path))
    caplog.set_level(logging.WARNING)
    done = Collector(device_id)
    tolvo_sdk.set_eeg_data_callback(done)
    tolvo_sdk.feed_received_data(device_id, device_frames.eeg(1, [1.0] * values))
    done.wait()
    tolvo_sdk.set_eeg_data_callback(None)
    settle_engine()
    assert [r.getMessage() for r in caplog.records
            if r.name == "tolvo_sdk.algo.engine" and r.levelno == logging.WARNING and device_id in r.getMessage()] == [
        f"Emotion input rejected for '{device_id}': emotion requires 5 model channels or 7 device channels, "
        f"got {channels}"]


@hooks.needed
def test_without_the_library_the_built_in_engine_runs(tmp_path, oracle):
    """A copy of the module in a folder without libtensorflowlite_c.so, in a fresh process."""
    module = Path(tolvo_sdk.__file__)
    shutil.copy(module, tmp_path / module.name)
    code = textwrap.dedent(f"""
        import logging, sys, threading
        logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(name)s|%(message)s")
        for quiet in ("tolvo_sdk.proto", "tolvo_sdk.model", "tolvo_sdk.python"):
            logging.getLogger(quiet).setLevel(logging.WARNING)
        import tolvo_sdk
        assert tolvo_sdk.__file__.startswith({str(tmp_path)!r}), tolvo_sdk.__file__
        tolvo_sdk.algo_initialize()
        tolvo_sdk.set_meditation_filter_mode(0)
        done = threading.Event()
        def result(device, *values):
            print("RESULT", *values)
            done.set()
        tolvo_sdk.set_meditation_callback(result)
        tolvo_sdk.create_callback_transport("fallback", lambda data: None)
        for seq in range({PACKETS_TO_FIRST}):
            tolvo_sdk.feed_received_data("fallback", tolvo_sdk.create_mock_eeg_data(seq, 256))
        assert done.wait(30)
    """)
    env = dict(os.environ, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH="")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert any(line.startswith("tolvo_sdk.algo.backend|  meditation: tflitec failed (") and
               line.endswith("), trying fallback...") for line in lines)
    assert "tolvo_sdk.algo.backend|  meditation: using built-in engine backend (EnginePlan)" in lines
    assert "tolvo_sdk.algo.engine|Algo engine initialized (2/4 algorithms ready, EEG channel=0)" in lines
    (result,) = [line.split()[1:] for line in lines if line.startswith("RESULT")]
    # The same frames in this process give the samples the model saw.
    tolvo_sdk.create_callback_transport("fallback-oracle", lambda data: None)
    try:
        samples = stream_mock_eeg("fallback-oracle", PACKETS_TO_FIRST)
    finally:
        device_frames.remove_quietly(tolvo_sdk, "fallback-oracle")
    np.testing.assert_allclose([float(v) for v in result], expected_results(oracle, samples, 1)[0], atol=1e-3)
