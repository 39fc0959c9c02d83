"""A simulated headset session with tolvo_sdk, end to end, without hardware.

Run with `make demo`. Three ways of driving a headset are shown, then the algorithms and a
firmware update:

1. Bridging BLE from Python: the application hands the module a write function per
   device and feeds the bytes it receives back with `feed_received_data`. Here the
   "headset" is a few lines of Python that answer every command frame with the mock
   responder's reply.
2. The module's own BLE central, here talking to a BlueZ stand-in on a private D-Bus bus
   (the test suite's: a dbus-daemon with python3-dbusmock serving BlueZ and the headset),
   exactly as it talks to bluetoothd on the system bus: scan, connect, commands, an EEG
   stream over notifications, disconnect.
3. The module's own mock transport (`setup_mock_transport`), which answers commands for
   any device without an application write function.

The first and the third then stream mock EEG, IMU and PPG packets into the callbacks and
print the loss statistics.

4. The algorithms: twelve seconds of mock EEG and PPG from one headset turned into
   meditation, emotion (from a model file written by the tests' generator) and stress.
5. A firmware update, with a live progress bar, against the simulated headset that
   `setup_mock_transport` also plays: it answers every request of the update, the opening
   OTA abort included, and checks the image's size and checksums as a real headset would.
"""

import asyncio
import atexit
import contextlib
import logging
import math
import os
import sys
import tempfile
import threading
from pathlib import Path

# The module's log records go to Python's logging; set the level before the import,
# since each logger's level is read once.
logging.basicConfig(level=logging.WARNING, format="%(levelname)-7s %(name)s: %(message)s")

# The back-end choice is logged at Info; the demo reports it.
logging.getLogger("tolvo_sdk.algo.backend").setLevel(logging.INFO)

# The module keeps its system-bus connection for the life of the process, and a bus that
# goes away under it is news it rightly warns about. So the BlueZ stand-in outlives the
# module: what is put here closes at exit after the module's own exit hook, which the
# import registers later (atexit runs the last registered first).
OUTLIVE_MODULE = contextlib.ExitStack()
atexit.register(OUTLIVE_MODULE.close)

import tolvo_sdk  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
import emotion_model_files  # noqa: E402

FRAME_HEADER = 12
FRAME_CRC = 2


class PythonHeadset:
    """A headset on the far side of an application's own BLE link.

    The module writes command frames in chunks; the headset reassembles them and answers
    each with a reply frame, which the application feeds back to the module.
    """

    def __init__(self, device_id):
        self.device_id = device_id
        self.pending = bytearray()
        self.commands_seen = 0

    def write(self, device_id, chunk):
        self.pending += chunk
        while len(self.pending) >= FRAME_HEADER:
            length = self.pending[7] | self.pending[8] << 8
            total = FRAME_HEADER + length + FRAME_CRC
            if len(self.pending) < total:
                return
            frame, self.pending = bytes(self.pending[:total]), self.pending[total:]
            self.commands_seen += 1
            reply = tolvo_sdk.generate_mock_response(frame)
            if reply:
                tolvo_sdk.feed_received_data(device_id, reply)


class StreamCounter:
    """Counts callbacks per stream and lets the demo wait until all have arrived."""

    def __init__(self, expected):
        self.expected = expected
        self.counts = {kind: 0 for kind in expected}
        self.last = {}
        self.done = threading.Event()
        self.lock = threading.Lock()

    def record(self, kind, value):
        with self.lock:
            self.counts[kind] += 1
            self.last[kind] = value
            if all(self.counts[k] >= n for k, n in self.expected.items()):
                self.done.set()


def install_stream_callbacks(counter):
    tolvo_sdk.set_eeg_data_callback(lambda device, data: counter.record("eeg", data))
    tolvo_sdk.set_imu_data_callback(lambda device, data: counter.record("imu", data))
    tolvo_sdk.set_ppg_data_callback(lambda device, data: counter.record("ppg", data))
    tolvo_sdk.set_device_event_callback(
        lambda device, code, first, second: counter.record("event", (code, first, second)))


def stream_packets(device_id, packets, skip_eeg=()):
    """Feeds mock sensor frames as a headset would notify them; skipped EEG packets show
    up in the loss statistics. EEG sequence numbers count samples, 32 per packet."""
    for seq in range(1, packets + 1):
        if seq not in skip_eeg:
            tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_eeg_data(seq * 32, 256))
        tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_imu_data(seq, 100))
        tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_ppg_data(seq, 0x0F))
    tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_device_event(1_700_000_000, 1))


def print_stream_summary(device_id, counter):
    eeg, imu, ppg = counter.last["eeg"], counter.last["imu"], counter.last["ppg"]
    print(f"  callbacks: {counter.counts}")
    print(f"  last EEG  {eeg!r}")
    print(f"            first sample (uV): {[round(v, 2) for v in eeg.eeg_voltages[:7]]}")
    print(f"  last IMU  {imu!r}")
    if imu.acc_samples:
        print(f"            first accelerometer sample: {imu.acc_samples[0]!r}")
    print(f"  last PPG  {ppg!r}")
    print(f"  device event (code, first, second): {counter.last['event']}")
    for stream, stats in [("EEG", tolvo_sdk.get_eeg_loss_stats(device_id)),
                          ("IMU", tolvo_sdk.get_imu_loss_stats(device_id)),
                          ("PPG", tolvo_sdk.get_ppg_loss_stats(device_id))]:
        print(f"  {stream} loss: received {stats['total_received']}, lost {stats['total_lost']}, "
              f"{stats['loss_rate']:.1f}% lost")


async def settings_round(device_id):
    results = await asyncio.gather(
        tolvo_sdk.set_anc_setting(device_id, tolvo_sdk.AncMode.On.int_value,
                                  tolvo_sdk.AncLevel.Medium.int_value),
        tolvo_sdk.set_game_mode(device_id, True),
        tolvo_sdk.set_wear_detection(device_id, tolvo_sdk.WearDetectionMode.PauseResume.int_value),
        tolvo_sdk.set_eeg_config(device_id, True, tolvo_sdk.EegFt.EegFilterBandpass.int_value),
        tolvo_sdk.set_imu_config(device_id, True, True, 100),
        tolvo_sdk.set_key_setting(device_id, tolvo_sdk.KeyConfig(single_tap=1, double_tap=2), None),
    )
    names = ["ANC", "game mode", "wear detection", "EEG config", "IMU config", "tap keys"]
    for name, ok in zip(names, results):
        print(f"  {name:<15} {'answered' if ok else 'no answer'}")


async def bridged_session():
    device_id = "PY:HEADSET:01"
    headset = PythonHeadset(device_id)
    tolvo_sdk.create_callback_transport(device_id, headset.write)
    tolvo_sdk.set_device_name(device_id, "TL1B-3A5F8")
    print(f"\n== 1. BLE bridged from Python: {device_id} "
          f"(short name {tolvo_sdk.get_device_short_name(device_id)})")

    print("Settings:")
    await settings_round(device_id)
    info = await tolvo_sdk.get_device_info(device_id)
    print(f"  device info     {info}")
    print(f"  the headset saw {headset.commands_seen} command frames")

    counter = StreamCounter({"eeg": 9, "imu": 10, "ppg": 10, "event": 1})
    install_stream_callbacks(counter)
    print("Streaming 10 packets per sensor (EEG packet 4 lost on the way):")
    stream_packets(device_id, 10, skip_eeg={4})
    if not counter.done.wait(timeout=10):
        print("  not every callback arrived in time")
    print_stream_summary(device_id, counter)
    tolvo_sdk.destroy_callback_transport(device_id)


async def mock_transport_session():
    device_id = "AA:BB:CC:DD:EE:FF"
    tolvo_sdk.setup_mock_transport()
    print(f"\n== 3. The module's mock transport: {device_id}")

    print("Queries:")
    for name in ["get_device_info", "get_runtime_info", "get_sensor_config"]:
        print(f"  {name:<18} {await getattr(tolvo_sdk, name)(device_id)}")
    print(f"  sync_time          {await tolvo_sdk.sync_time(device_id)}")
    print("Settings:")
    await settings_round(device_id)

    counter = StreamCounter({"eeg": 20, "imu": 20, "ppg": 20, "event": 1})
    install_stream_callbacks(counter)
    print("Streaming 20 packets per sensor:")
    stream_packets(device_id, 20)
    if not counter.done.wait(timeout=10):
        print("  not every callback arrived in time")
    print_stream_summary(device_id, counter)


async def ble_session(standin, headset_address):
    print("\n== 2. The module's BLE central, on a BlueZ stand-in")
    loop = asyncio.get_running_loop()
    found = asyncio.Event()
    disconnected = asyncio.Event()
    headsets = []

    def discovered(result):
        headsets.append(result)
        loop.call_soon_threadsafe(found.set)

    def connection_state(device, state):
        print(f"  {device}: {state}")
        if state == tolvo_sdk.ConnectionState.Disconnected:
            loop.call_soon_threadsafe(disconnected.set)

    tolvo_sdk.set_connection_state_callback(connection_state)
    tolvo_sdk.set_battery_level_callback(lambda device, level: print(f"  {device}: battery {level}%"))
    await tolvo_sdk.initialize_central_adapter()
    tolvo_sdk.set_device_discovered_callback(discovered)
    await tolvo_sdk.start_scan_with_uuids([tolvo_sdk.TOLVO_SERVICE_UUID])
    # The headset comes into range and advertises the headset service.
    standin.add_headset(headset_address, "QV Headset", eeg_limit=50)
    await asyncio.wait_for(found.wait(), 10)
    await tolvo_sdk.stop_scan()
    headset = headsets[0]
    print(f"  found {headset.name} at {headset.id}, RSSI {headset.rssi} dBm")

    await tolvo_sdk.connect_ble(headset.id)
    print(f"  device info     {await tolvo_sdk.get_device_info(headset.id)}")
    print(f"  sync_time       {await tolvo_sdk.sync_time(headset.id)}")
    print(f"  game mode       {'answered' if await tolvo_sdk.set_game_mode(headset.id, True) else 'no answer'}")

    counter = StreamCounter({"eeg": 50})
    tolvo_sdk.set_eeg_data_callback(lambda device, data: counter.record("eeg", data))
    await tolvo_sdk.set_eeg_config(headset.id, True, None)
    arrived = await loop.run_in_executor(None, counter.done.wait, 10)
    print(f"  EEG over notifications: {counter.counts['eeg']} packets"
          f"{'' if arrived else ' (not all arrived in time)'}")
    tolvo_sdk.set_eeg_data_callback(None)
    await tolvo_sdk.disconnect_ble(headset.id)
    await asyncio.wait_for(disconnected.wait(), 10)


def with_bluez_standin(run):
    """Starts the stand-in, points the module's system bus at it, runs `run(standin, headset)`.
    The stand-in stops when the process exits, after the module (see OUTLIVE_MODULE)."""
    from bluez_standin import HEADSET, Standin

    folder = OUTLIVE_MODULE.enter_context(tempfile.TemporaryDirectory(prefix="tolvo_bluez_"))
    standin = Standin(folder, Path(tolvo_sdk.__file__).parent)
    OUTLIVE_MODULE.callback(standin.close)
    standin.add_adapter()
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = standin.address
    run(standin, HEADSET)


class BackendReport(logging.Handler):
    """Keeps the back-end lines that algo_initialize logs."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage().strip())


class AlgorithmResults:
    """Prints each result as it arrives and tells when the expected number have come."""

    def __init__(self, expected):
        self.expected = expected
        self.counts = {kind: 0 for kind in expected}
        self.changed = threading.Condition()

    def arrived(self, kind, text):
        print(f"  {kind:<10} {text}")
        with self.changed:
            self.counts[kind] += 1
            self.changed.notify_all()

    def wait(self, timeout):
        with self.changed:
            return self.changed.wait_for(
                lambda: all(self.counts[kind] >= n for kind, n in self.expected.items()), timeout)


EEG_SECONDS = 12
EEG_PACKETS = EEG_SECONDS * 256 // 32
RR_INTERVALS = 48


def algorithm_session():
    device_id = "AA:BB:CC:DD:EE:01"
    print(f"\n== 4. Algorithms: {device_id}")
    backend = BackendReport()
    backend_logger = logging.getLogger("tolvo_sdk.algo.backend")
    backend_logger.addHandler(backend)
    backend_logger.propagate = False
    tolvo_sdk.algo_initialize()
    backend_logger.removeHandler(backend)
    backend_logger.propagate = True
    print("Meditation back end:", backend.lines[-1] if backend.lines else "none")

    with tempfile.TemporaryDirectory() as folder:
        model = emotion_model_files.write_model(Path(folder) / "emotion.bin", emotion_model_files.demo_model())
        tolvo_sdk.load_emotion_model(str(model))
    print("Emotion model loaded:", tolvo_sdk.is_emotion_available())

    # Meditation from the 40th packet, then every 8th; a window every 24 packets from the 48th;
    # stress from the 40th RR interval.
    results = AlgorithmResults({"meditation": (EEG_PACKETS - 40) // 8 + 1, "emotion": (EEG_PACKETS - 48) // 24 + 1,
                                "stress": RR_INTERVALS - 39})
    tolvo_sdk.set_meditation_callback(lambda device, meditation, calmness, awareness: results.arrived(
        "meditation", f"meditation {meditation:5.1f}  calmness {calmness:5.1f}  awareness {awareness:5.1f}"))
    tolvo_sdk.set_emotion_callback(lambda device, valence, arousal: results.arrived(
        "emotion", f"valence {valence:5.1f}  arousal {arousal:5.1f}"))
    tolvo_sdk.set_emotion_quality_callback(lambda device, mask, count, unavailable: results.arrived(
        "emotion", f"window rejected (mask 0x{mask:02x}, {count} in a row)"))
    tolvo_sdk.set_stress_callback(lambda device, stress: results.arrived("stress", f"stress {stress:5.1f}"))

    tolvo_sdk.create_callback_transport(device_id, lambda data: None)
    print(f"Streaming {EEG_SECONDS} s of EEG ({EEG_PACKETS} packets) and {RR_INTERVALS} heartbeats:")
    for seq in range(max(EEG_PACKETS, RR_INTERVALS)):
        if seq < EEG_PACKETS:
            tolvo_sdk.feed_received_data(device_id, tolvo_sdk.create_mock_eeg_data(seq, 256))
        if seq < RR_INTERVALS:
            rr = round(820 + 45 * math.sin(seq * 0.9))
            tolvo_sdk.feed_received_data(device_id,
                                         tolvo_sdk.create_mock_ppg_data_with_vitals(seq, 72, 98, rr, True))
    if not results.wait(timeout=30):
        print("  not every result arrived in time")
    tolvo_sdk.destroy_callback_transport(device_id)
    tolvo_sdk.algo_shutdown()


class ProgressBar:
    """One terminal line redrawn for each report: state, percentage, bytes and rate."""

    WIDTH = 30

    def __init__(self):
        self.last_state = None

    def __call__(self, progress):
        stats, state = progress.stats, str(progress.state)
        if state != self.last_state and self.last_state is not None:
            sys.stdout.write("\n")
        self.last_state = state
        filled = int(self.WIDTH * min(stats.percentage(), 100.0) / 100.0)
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        sys.stdout.write(f"\r  {state:<21} [{bar}] {stats.percentage():5.1f}% "
                         f"{stats.uploaded_bytes:>6}/{stats.file_size} bytes "
                         f"{stats.speed_bps() / 1024:6.1f} KB/s")
        sys.stdout.flush()


async def firmware_update_session():
    device_id = "AA:BB:CC:DD:EE:01"
    tolvo_sdk.setup_mock_transport()
    print(f"\n== 5. Firmware update against the simulated headset: {device_id}")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "firmware.bin")
        with open(path, "wb") as image:
            image.write(os.urandom(48 * 1024))
        manager = tolvo_sdk.DfuManager(device_id, tolvo_sdk.DfuConfig())
        try:
            await manager.start_dfu(path, ProgressBar())
            print("\n  update completed")
        except RuntimeError as error:
            print(f"\n  update failed: {error}")


def main():
    print(f"tolvo_sdk {tolvo_sdk.__version__}, service {tolvo_sdk.TOLVO_SERVICE_UUID}")
    asyncio.run(bridged_session())
    with_bluez_standin(lambda standin, headset: asyncio.run(ble_session(standin, headset)))
    asyncio.run(mock_transport_session())
    algorithm_session()
    asyncio.run(firmware_update_session())


if __name__ == "__main__":
    main()
