"""Loss statistics per stream, fed by real frames through the receive path."""

import itertools
import logging
import threading

import pytest
import tolvo_sdk

import device_frames
import hooks

WAIT_S = 10
_ids = itertools.count()

STREAMS = {
    "eeg": (tolvo_sdk.get_eeg_loss_stats, tolvo_sdk.reset_eeg_loss_stats, tolvo_sdk.set_eeg_data_callback,
            device_frames.eeg),
    "imu": (tolvo_sdk.get_imu_loss_stats, tolvo_sdk.reset_imu_loss_stats, tolvo_sdk.set_imu_data_callback,
            device_frames.imu),
    "ppg": (tolvo_sdk.get_ppg_loss_stats, tolvo_sdk.reset_ppg_loss_stats, tolvo_sdk.set_ppg_data_callback,
            device_frames.ppg),
}


@pytest.fixture
def device_id():
    hooks.require()  # torn down through a test hook
    ident = f"loss-{next(_ids)}"
    yield ident
    device_frames.remove_quietly(tolvo_sdk, ident)


def feed_and_wait(stream, device_id, sequence_numbers):
    """Feeds one packet per number and returns once the last one reached its callback:
    the listener counts a packet before it queues the callback."""
    _, _, set_callback, build = STREAMS[stream]
    seen = []
    done = threading.Event()

    def callback(ident, data):
        if ident == device_id:
            seen.append(data.seq_num)
            if len(seen) == len(sequence_numbers):
                done.set()

    set_callback(callback)
    tolvo_sdk.feed_received_data(device_id, b"".join(build(seq) for seq in sequence_numbers))
    assert done.wait(WAIT_S), f"{len(seen)} of {len(sequence_numbers)} packets arrived"


@hooks.needed
@pytest.mark.parametrize("stream", STREAMS)
def test_a_fresh_device_has_empty_stats_and_is_registered(stream, caplog):
    ident = f"fresh-{stream}-{next(_ids)}"
    get_stats = STREAMS[stream][0]
    stats = get_stats(ident)
    assert stats == {"total_received": 0, "total_lost": 0, "loss_rate": 0.0}
    assert list(stats) == ["total_received", "total_lost", "loss_rate"]
    assert type(stats["loss_rate"]) is float
    created = [r for r in caplog.records if r.getMessage() == f"Created new device state and parser for: {ident}"]
    assert len(created) == 1
    device_frames.remove_quietly(tolvo_sdk, ident)


@pytest.mark.parametrize("stream, numbers, received, lost, rate", [
    ("imu", [1, 2, 3, 5], 4, 1, 20.0),
    ("ppg", [1, 2, 3, 5], 4, 1, 20.0),
    ("eeg", [0, 32, 64, 160], 4, 2, 100 * 2 / 6),
    ("imu", [10, 11, 11], 1, 0, 0.0),
    ("eeg", [0, 16], 1, 0, 0.0),
    ("ppg", [4294967295, 0, 1], 3, 0, 0.0),
])
def test_counts_follow_the_sequence_numbers(device_id, stream, numbers, received, lost, rate):
    feed_and_wait(stream, device_id, numbers)
    stats = STREAMS[stream][0](device_id)
    assert (stats["total_received"], stats["total_lost"]) == (received, lost)
    assert stats["loss_rate"] == pytest.approx(rate)


@pytest.mark.parametrize("stream, label, gap", [
    ("eeg", "EEG", [0, 96]),
    ("imu", "IMU", [5, 9]),
    ("ppg", "PPG", [5, 9]),
])
def test_reset_logs_and_the_next_packet_counts_as_the_first(device_id, caplog, stream, label, gap):
    get_stats, reset, _, _ = STREAMS[stream]
    tolvo_sdk.set_device_name(device_id, "TL1B-ab12")
    feed_and_wait(stream, device_id, gap)
    assert get_stats(device_id)["total_lost"] > 0
    assert reset(device_id) is None
    infos = [r for r in caplog.records if r.name == "tolvo_sdk.model.device" and r.levelno == logging.INFO]
    assert infos[-1].getMessage() == f"[AB12] {label} loss stats reset"
    assert get_stats(device_id) == {"total_received": 0, "total_lost": 0, "loss_rate": 0.0}
    feed_and_wait(stream, device_id, [3])
    assert get_stats(device_id) == {"total_received": 1, "total_lost": 0, "loss_rate": 0.0}


def test_streams_are_counted_apart(device_id):
    feed_and_wait("imu", device_id, [1, 3])
    assert tolvo_sdk.get_imu_loss_stats(device_id)["total_lost"] == 1
    assert tolvo_sdk.get_eeg_loss_stats(device_id)["total_received"] == 0
    assert tolvo_sdk.get_ppg_loss_stats(device_id)["total_received"] == 0


def test_an_imu_packet_without_samples_is_not_counted(device_id):
    tolvo_sdk.feed_received_data(device_id, device_frames.imu(1, acc=b"", gyro=b""))
    feed_and_wait("imu", device_id, [2])
    assert tolvo_sdk.get_imu_loss_stats(device_id)["total_received"] == 1


def test_a_removed_device_starts_from_zero(device_id):
    feed_and_wait("eeg", device_id, [0, 64])
    tolvo_sdk.destroy_callback_transport(device_id)
    assert tolvo_sdk.get_eeg_loss_stats(device_id) == {"total_received": 0, "total_lost": 0, "loss_rate": 0.0}


@pytest.mark.parametrize("function", [f for stream in STREAMS.values() for f in stream[:2]])
@pytest.mark.parametrize("argument", [None, 5, b"dev"])
def test_device_id_must_be_text(function, argument):
    with pytest.raises(TypeError):
        function(argument)


def test_missing_device_id_raises():
    with pytest.raises(TypeError):
        tolvo_sdk.get_eeg_loss_stats()
