"""The algorithm functions and callback setters: their place, signatures, help texts,
argument checks with their exact texts, and what each does to the engine."""

import logging
import math

import pytest
import tolvo_sdk

import refused_paths
from algo_helpers import ALGO_SETTERS, engine  # noqa: F401  (fixture)

FIRST_HELP_LINES = {
    "set_meditation_filter_mode": ("(mode)", "Set meditation preprocessing mode."),
    "algo_initialize": ("()", "Initialize the algo engine (loads EEG models and enables HRV stress)."),
    "algo_shutdown": ("()", "Shut down EEG algo engine, releasing model resources."),
    "load_emotion_model": ("(path)", "Load or replace the current 5-channel AM/REF Emotion V2 model."),
    "is_emotion_available": ("()", "Return whether a compatible Emotion V2 model is loaded."),
    "set_attention_callback": ("(callback)", "Set attention callback."),
    "set_meditation_callback": ("(callback)", "Set meditation callback (meditation + calmness + awareness)."),
    "set_meditation_smoothing_window": ("(size)", "Set the meditation output moving-average window size."),
    "set_emotion_callback": ("(callback)", "Set emotion callback."),
    "set_emotion_quality_callback": ("(callback)", "Set Emotion QC rejection callback."),
    "set_stress_callback": ("(callback)", "Set HRV-based stress callback."),
    "eeg_engine_feed_data": ("(device_id, eeg_voltages, num_channels, channel_status, sample_rate, seq_num, "
                             "timestamp_ms, filter)", "Feed raw multi-channel EEG data to the algo engine."),
    "eeg_engine_feed_emotion_window": ("(device_id, eeg_window)",
                                       "Feed one channel-major 5-channel, 1536-sample window to Emotion V2."),
}
# Runs of the module's function order, each with the neighbours that surround it.
ORDER_RUNS = [
    ["set_eeg_data_reref_callback", "set_meditation_filter_mode", "set_imu_data_callback"],
    ["create_mock_ppg_data_with_vitals", *list(FIRST_HELP_LINES)[1:], "create_callback_transport"],
]


@pytest.mark.parametrize("name", FIRST_HELP_LINES)
def test_function_has_its_place_signature_and_help(name):
    signature, first_line = FIRST_HELP_LINES[name]
    function = getattr(tolvo_sdk, name)
    assert function.__text_signature__ == signature
    assert function.__doc__.splitlines()[0] == first_line
    assert function.__module__ == "tolvo_sdk"


@pytest.mark.parametrize("run", ORDER_RUNS, ids=["filter mode", "algorithm group"])
def test_functions_take_their_places_in_the_registration_order(run):
    places = [tolvo_sdk.__all__.index(name) for name in run]
    assert places == list(range(places[0], places[0] + len(run)))


def test_long_help_texts_carry_their_sections():
    assert tolvo_sdk.algo_initialize.__doc__.endswith("# Example\n\n```python\ntolvo_sdk.algo_initialize()\n```")
    feed_help = tolvo_sdk.eeg_engine_feed_data.__doc__
    assert "# Arguments" in feed_help and "# Example" in feed_help
    assert tolvo_sdk.set_meditation_smoothing_window.__doc__.endswith(
        "Changing the size clears the previous smoothing history.")


def feed(**changes):
    arguments = dict(device_id="check", eeg_voltages=[0.0] * 7, num_channels=7, channel_status=None,
                     sample_rate=256, seq_num=0, timestamp_ms=0, filter=0)
    arguments.update(changes)
    return tolvo_sdk.eeg_engine_feed_data(**arguments)


@pytest.mark.parametrize("call, error, text", [
    (lambda: tolvo_sdk.eeg_engine_feed_emotion_window("d", [0.0] * 7679), ValueError,
     "expected 7680 channel-major Emotion samples, got 7679"),
    (lambda: tolvo_sdk.eeg_engine_feed_emotion_window("d", [0.0] * 7681), ValueError,
     "expected 7680 channel-major Emotion samples, got 7681"),
    (lambda: tolvo_sdk.eeg_engine_feed_emotion_window("d", "abc"), TypeError, None),
    (lambda: tolvo_sdk.set_meditation_filter_mode(3), ValueError, "invalid meditation filter mode: 3"),
    (lambda: tolvo_sdk.set_meditation_filter_mode(4294967295), ValueError,
     "invalid meditation filter mode: 4294967295"),
    (lambda: tolvo_sdk.set_meditation_filter_mode(-1), OverflowError, None),
    (lambda: tolvo_sdk.set_meditation_filter_mode(1.0), TypeError, None),
    (lambda: tolvo_sdk.set_meditation_smoothing_window(0), ValueError,
     "Meditation smoothing window size must be between 1 and 3600 (got 0)"),
    (lambda: tolvo_sdk.set_meditation_smoothing_window(3601), ValueError,
     "Meditation smoothing window size must be between 1 and 3600 (got 3601)"),
    (lambda: tolvo_sdk.set_meditation_smoothing_window(-1), OverflowError, None),
    (lambda: tolvo_sdk.load_emotion_model(5), TypeError, None),
    (lambda: feed(device_id=5), TypeError, None),
    (lambda: feed(eeg_voltages="abc"), TypeError, None),
    (lambda: feed(eeg_voltages=[1.0, "x"]), TypeError, None),
    (lambda: feed(num_channels=-1), OverflowError, None),
    (lambda: feed(sample_rate=2 ** 32), OverflowError, None),
    (lambda: feed(seq_num=-1), OverflowError, None),
    (lambda: feed(channel_status=[1]), TypeError, None),
    (lambda: feed(channel_status=[[True, 1.0]]), TypeError, None),
    (lambda: feed(channel_status="ab"), TypeError, None),
    (lambda: feed(channel_status=[(True,)]), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (lambda: feed(channel_status=[(True, 1.0, 2.0)]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda: feed(channel_status=[(1, 1.0)]), TypeError, None),
    (lambda: tolvo_sdk.algo_initialize(1), TypeError, None),
    (lambda: tolvo_sdk.set_stress_callback(), TypeError, None),
])
def test_arguments_are_refused_with_their_texts(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text


# Larger than any model could be; the file is refused by its size alone.
MODEL_FILE_LIMIT = 1 << 30


@pytest.mark.timeout(10)
@pytest.mark.parametrize("make_path, text", [
    pytest.param(lambda folder: "/nonexistent/model.bin", "No such file or directory (os error 2)", id="missing"),
    *refused_paths.table(MODEL_FILE_LIMIT),
])
def test_a_model_path_that_cannot_be_read_raises_the_read_error(make_path, text, tmp_path):
    with pytest.raises(ValueError) as raised:
        tolvo_sdk.load_emotion_model(str(make_path(tmp_path)))
    assert str(raised.value) == "failed to read forest model: " + text


def test_a_malformed_model_file_leaves_the_installed_model(tmp_path, engine):
    import emotion_model_files as files
    good = files.write_model(tmp_path / "good.bin", files.EmotionModelFile())
    tolvo_sdk.load_emotion_model(str(good))
    bad = tmp_path / "bad.bin"
    bad.write_bytes(b"EMO7F001" + b"\0" * 4)
    with pytest.raises(ValueError):
        tolvo_sdk.load_emotion_model(str(bad))
    assert tolvo_sdk.is_emotion_available()


def test_feeding_before_initialisation_does_nothing(caplog):
    tolvo_sdk.algo_shutdown()
    caplog.set_level(logging.DEBUG)
    assert feed(eeg_voltages=[1.0] * 225) is None
    assert tolvo_sdk.eeg_engine_feed_emotion_window("d", [0.0] * 7680) is None
    assert not [r for r in caplog.records if r.name.startswith("tolvo_sdk.algo")]


def test_emotion_availability_follows_loading_and_shutdown(tmp_path, caplog):
    import emotion_model_files as files
    path = files.write_model(tmp_path / "model.bin", files.EmotionModelFile())
    tolvo_sdk.algo_shutdown()
    caplog.set_level(logging.INFO)
    tolvo_sdk.load_emotion_model(str(path))
    assert tolvo_sdk.is_emotion_available()
    assert "✓ Emotion V2 model loaded" in [r.getMessage() for r in caplog.records if r.name == "tolvo_sdk.algo.engine"]
    tolvo_sdk.algo_shutdown()  # not initialised: the model stays
    assert tolvo_sdk.is_emotion_available()
    tolvo_sdk.algo_initialize()
    tolvo_sdk.algo_shutdown()
    assert not tolvo_sdk.is_emotion_available()


def engine_messages(caplog, level=logging.INFO):
    return [r.getMessage() for r in caplog.records if r.name == "tolvo_sdk.algo.engine" and r.levelno == level]


def test_setters_log_their_values(caplog):
    caplog.set_level(logging.INFO)
    tolvo_sdk.set_meditation_filter_mode(2)
    tolvo_sdk.set_meditation_smoothing_window(3600)
    tolvo_sdk.set_meditation_smoothing_window(1)
    tolvo_sdk.set_meditation_filter_mode(1)
    tolvo_sdk.set_meditation_smoothing_window(10)
    assert engine_messages(caplog) == [
        "Meditation filter mode set to SosFiltFilt", "Meditation smoothing window set to 3600",
        "Meditation smoothing window set to 1", "Meditation filter mode set to Vimbel",
        "Meditation smoothing window set to 10"]


def test_initialising_twice_changes_nothing(run_fresh):
    # The engine's logger keeps the level it had at its first record, and here that depends on
    # which test came first (one that set caplog to INFO hides every later DEBUG record).
    result = run_fresh("""
        import logging
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                if record.name == "tolvo_sdk.algo.engine":
                    seen.append((record.levelname, record.getMessage()))
        logging.getLogger().setLevel(logging.DEBUG)
        logging.getLogger().addHandler(Keep())
        import tolvo_sdk
        tolvo_sdk.algo_initialize()
        seen.clear()
        tolvo_sdk.algo_initialize()
        print(seen)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[('DEBUG', 'Algo engine already initialized')]"


def test_bad_packets_are_logged_and_change_nothing(engine, caplog):
    caplog.set_level(logging.WARNING)
    feed(device_id="bad", sample_rate=250, eeg_voltages=[0.0] * 224)
    feed(device_id="bad", eeg_voltages=[0.0] * 225)
    feed(device_id="bad", num_channels=0, eeg_voltages=[0.0] * 224)
    feed(device_id="bad", num_channels=2 ** 64 - 1, eeg_voltages=[0.0] * 224)
    assert engine_messages(caplog, logging.WARNING) == [
        "Meditation inference requires 256 Hz EEG, got 250 Hz for 'bad'",
        "EEG packet has invalid dimensions for 'bad': 225 values, 7 channels",
        "EEG packet has invalid dimensions for 'bad': 224 values, 0 channels",
        "EEG packet has invalid dimensions for 'bad': 224 values, 18446744073709551615 channels"]


def test_shutdown_reports_the_devices_it_clears(engine, caplog):
    feed(device_id="one")
    feed(device_id="two", channel_status=[(False, 5000.0)] * 7, eeg_voltages=[math.nan, math.inf] * 7,
         num_channels=7)
    caplog.set_level(logging.INFO)
    tolvo_sdk.algo_shutdown()
    assert engine_messages(caplog) == ["Algo engine shut down (2 device state(s) cleared)"]


def test_a_none_callback_counts_as_set_and_calls_nothing(engine):
    for setter in ALGO_SETTERS:
        assert getattr(tolvo_sdk, setter)(None) is None
