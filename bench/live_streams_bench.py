"""Headset streams through feed_received_data, with the algorithms off and with everything on:
the delay to the EEG callback, the stream path's CPU per frame, and how many headsets one core
keeps up with.

Traffic: each headset sends 8 EEG frames a second (create_mock_eeg_data, sequence numbers
advancing by 32) and one PPG frame a second, spread evenly over time and over the headsets.
Frame 0 of each stream registers the device before the clock starts (it counts for the
algorithms too). With the algorithms on, every PPG frame carries an RR interval of 800 or
850 ms (create_mock_ppg_data_with_vitals), so the stress estimator gets one heartbeat a second.

Everything on: algo_initialize, the demo emotion model loaded (the tests' generator, as the
demo writes it), and the meditation, emotion, emotion-quality, stress, EEG and PPG callbacks
set. Over n EEG frames a headset yields a meditation result at its 40th frame and every 8th
after; an emotion window (the emotion or the emotion-quality callback) at its 48th and every
24th after; and a stress score from its 40th heartbeat on. Every one of them must arrive.

CPU per frame is process CPU time (all threads, user and system) from the first frame until
the last expected callback, divided by the frames fed. The stream path is that total less the
feeder's own work: the feeder thread's CPU less the CPU it spent inside feed_received_data,
so its schedule, sleeps, stamps and loop are left out (the callbacks' own bodies stay in).
The handoff floor, measured in the same run, is the least that a delivery on a module thread
costs here: a native thread woken once per frame through a condition variable to run the EEG
callback's body under the interpreter lock.

Measurements (one function each; --only picks some):
- live: 100 headsets in real time for 12 s, the algorithms off, only the EEG callback set.
  Targets: p99 feed -> EEG callback <= 1 ms; stream path <= 1.5 x the handoff floor.
- live-everything: the same with everything on, for 48 s so that stress results come too.
  Targets: p99 <= 1 ms and every result delivered; its path/floor ratio is shown beside the
  one with the algorithms off.
- flat: 200 headsets' worth of 10 s fed as fast as delivery allows (at most 512 frames fed and
  not yet delivered to their stream callbacks), EEG and PPG callbacks set, algorithms off.
- flat-everything: 200 headsets x 48 s the same way with everything on, the feeder also
  staying within 2 s of traffic of the algorithm results (so the engine's intake, which drops
  the oldest inputs past its memory bound, drops nothing: the figure is what all the work
  costs). Target: at least 2,000 real-time headsets per core (1 s over the CPU of a headset's
  9 frames a second), with every result delivered.

--built-in-engine runs a copy of the module from a folder without TensorFlow Lite's library,
so the meditation model runs on the module's own engine instead.
"""

import argparse
import contextlib
import importlib.util
import logging
import shutil
import statistics
import sys
import tempfile
import threading
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
import benchlib  # noqa: E402
import emotion_model_files  # noqa: E402  (tests/python, put on the path by benchlib)

tolvo_sdk = None

EEG_PER_S = 8
PPG_PER_S = 1
FRAMES_PER_HEADSET_S = EEG_PER_S + PPG_PER_S
EEG_STEP = 32
LIVE_HEADSETS = 100
LIVE_S = 12
LIVE_EVERYTHING_S = 48
IDLE_S = 2
FLAT_HEADSETS = 200
FLAT_S = 10
FLAT_EVERYTHING_S = 48
WINDOW = 512
# With the algorithms on, a flat-out feeder also stays within this much traffic of the
# results, so the engine's intake never reaches its memory bound and drops nothing.
RESULT_LAG_S = 2
TARGET_P99_MS = 1.0
TARGET_PATH_OVER_FLOOR = 1.5
TARGET_HEADSETS_PER_CORE = 2000
WAIT_S = 60
RESULT_KINDS = ("meditation", "emotion", "stress")


def results_of(is_eeg, k):
    """Algorithm results that a headset's packet k (0 for the first) completes."""
    if is_eeg:
        count = k + 1
        return int(count >= 40 and (count - 40) % 8 == 0) + int(count >= 48 and (count - 48) % 24 == 0)
    return int(k + 1 >= 40)


def expected_results(headsets, seconds):
    """Results per kind for `headsets` streaming `seconds` s, frame 0 included."""
    eeg_frames = EEG_PER_S * seconds + 1
    heartbeats = PPG_PER_S * seconds + 1
    per_headset = {
        "meditation": max(0, (eeg_frames - 40) // 8 + 1),
        "emotion": max(0, (eeg_frames - 48) // 24 + 1),
        "stress": max(0, heartbeats - 39),
    }
    return {kind: headsets * count for kind, count in per_headset.items()}


class Frames:
    """The mock builders' frames, one per sequence number, shared by all headsets."""

    def __init__(self, seconds, with_rr=False):
        self.eeg = [bytes(tolvo_sdk.create_mock_eeg_data(EEG_STEP * k, 256)) for k in range(EEG_PER_S * seconds + 1)]
        if with_rr:
            self.ppg = [bytes(tolvo_sdk.create_mock_ppg_data_with_vitals(j, 70, 98, 800 + 50 * (j % 2), True))
                        for j in range(PPG_PER_S * seconds + 1)]
        else:
            self.ppg = [bytes(tolvo_sdk.create_mock_ppg_data(j, 0)) for j in range(PPG_PER_S * seconds + 1)]


def schedule(headsets, seconds):
    """(time in s, is_eeg, headset, packet index) for packets 1.. of every headset, spread
    evenly; packet 0 of each stream is the registration frame fed before the clock starts."""
    events = []
    for d in range(headsets):
        for k in range(1, EEG_PER_S * seconds + 1):
            events.append(((k * headsets + d) / (headsets * EEG_PER_S), True, d, k))
        for j in range(1, PPG_PER_S * seconds + 1):
            events.append((j - 1 + (d + 0.5) / headsets / PPG_PER_S, False, d, j))
    events.sort()
    return events


class Deliveries:
    """Callbacks: EEG delays against the feeder's stamps, a count of stream deliveries and of
    algorithm results per kind, each of which a feeder can wait on."""

    def __init__(self):
        self.sent = {}
        self.delays = []
        self.unstamped = 0
        self.delivered = 0
        self.results = dict.fromkeys(RESULT_KINDS, 0)
        self.result_total = 0
        self.condition = threading.Condition()

    def on_eeg(self, device_id, data):
        now = time.perf_counter()
        sent = self.sent.pop((device_id, data.seq_num), None)
        if sent is None:
            self.unstamped += 1
        else:
            self.delays.append(now - sent)
        self.count()

    def on_ppg(self, device_id, data):
        self.count()

    def on_meditation(self, device_id, meditation, calmness, awareness):
        self.result("meditation")

    def on_emotion(self, device_id, valence, arousal):
        self.result("emotion")

    def on_emotion_quality(self, device_id, mask, consecutive, unavailable):
        self.result("emotion")

    def on_stress(self, device_id, score):
        self.result("stress")

    def count(self):
        with self.condition:
            self.delivered += 1
            self.condition.notify()

    def result(self, kind):
        with self.condition:
            self.results[kind] += 1
            self.result_total += 1
            self.condition.notify()

    def wait_for(self, count, timeout=WAIT_S):
        with self.condition:
            return self.condition.wait_for(lambda: self.delivered >= count, timeout)

    def wait_for_result_total(self, count, timeout=WAIT_S):
        with self.condition:
            return self.condition.wait_for(lambda: self.result_total >= count, timeout)

    def wait_for_results(self, expected, timeout=WAIT_S):
        with self.condition:
            return self.condition.wait_for(
                lambda: all(self.results[kind] >= count for kind, count in expected.items()), timeout)

    def results_line(self, expected):
        counts = ", ".join(f"{self.results[kind]:,} of {expected[kind]:,} {kind}" for kind in RESULT_KINDS)
        complete = self.results == expected
        return complete, f"results {counts}{'' if complete else ' (NOT all delivered)'}"


class BackendRecord(logging.Handler):
    """The meditation back end that algo_initialize chose, from its log line."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.line = "none logged"

    def emit(self, record):
        if "using" in record.getMessage():
            self.line = record.getMessage().strip()


BACKEND = BackendRecord()


@contextlib.contextmanager
def everything_on(deliveries):
    """The engine initialised with the demo emotion model and every algorithm callback set."""
    tolvo_sdk.algo_initialize()
    with tempfile.TemporaryDirectory() as folder:
        model = emotion_model_files.write_model(Path(folder) / "emotion.bin", emotion_model_files.demo_model())
        tolvo_sdk.load_emotion_model(str(model))
    assert tolvo_sdk.is_emotion_available()
    tolvo_sdk.set_meditation_callback(deliveries.on_meditation)
    tolvo_sdk.set_emotion_callback(deliveries.on_emotion)
    tolvo_sdk.set_emotion_quality_callback(deliveries.on_emotion_quality)
    tolvo_sdk.set_stress_callback(deliveries.on_stress)
    try:
        yield
    finally:
        for setter in (tolvo_sdk.set_meditation_callback, tolvo_sdk.set_emotion_callback,
                       tolvo_sdk.set_emotion_quality_callback, tolvo_sdk.set_stress_callback):
            setter(None)
        tolvo_sdk.algo_shutdown()


@contextlib.contextmanager
def stream_callbacks(deliveries, with_ppg):
    tolvo_sdk.set_eeg_data_callback(deliveries.on_eeg)
    if with_ppg:
        tolvo_sdk.set_ppg_data_callback(deliveries.on_ppg)
    try:
        yield
    finally:
        tolvo_sdk.set_eeg_data_callback(None)
        tolvo_sdk.set_ppg_data_callback(None)


class Feeder:
    """Feeds frames to devices, stamping EEG frames, and keeps the CPU of its own thread apart
    from the CPU it spends inside feed_received_data."""

    def __init__(self, prefix, headsets, frames, deliveries):
        self.ids = [f"{prefix}-{d:03d}" for d in range(headsets)]
        self.frames = frames
        self.deliveries = deliveries
        self.thread_cpu = 0.0
        self.in_feed_cpu = 0.0
        self.fed = 0

    def register(self, expected_per_device):
        """Packet 0 of each stream to every device, then wait until its callbacks have run."""
        base = self.deliveries.delivered
        for device in self.ids:
            tolvo_sdk.feed_received_data(device, self.frames.eeg[0])
            tolvo_sdk.feed_received_data(device, self.frames.ppg[0])
        assert self.deliveries.wait_for(base + expected_per_device * len(self.ids)), "registration frames not delivered"
        self.deliveries.delays.clear()
        self.deliveries.unstamped = 0

    def feed_events(self, events, wait_before):
        """wait_before(index, event) runs before each event (a sleep or a window wait)."""
        sent, clock, thread_cpu = self.deliveries.sent, time.perf_counter, time.thread_time
        feed, ids = tolvo_sdk.feed_received_data, self.ids
        eeg_frames, ppg_frames = self.frames.eeg, self.frames.ppg
        in_feed = 0.0
        started = thread_cpu()
        for index, event in enumerate(events):
            wait_before(index, event)
            _, is_eeg, d, k = event
            device = ids[d]
            if is_eeg:
                sent[(device, EEG_STEP * k)] = clock()
                frame = eeg_frames[k]
            else:
                frame = ppg_frames[k]
            before = thread_cpu()
            feed(device, frame)
            in_feed += thread_cpu() - before
        self.thread_cpu += thread_cpu() - started
        self.in_feed_cpu += in_feed
        self.fed += len(events)

    def own_cpu(self):
        return self.thread_cpu - self.in_feed_cpu


def wakeup_cost_us(sleeps=200):
    """CPU of one 1 ms sleep of a thread: what a thread's wake-up costs on this machine."""
    started = benchlib.process_cpu()
    for _ in range(sleeps):
        time.sleep(0.001)
    return (benchlib.process_cpu() - started) / sleeps * 1e6


def handoff_floor(count=1000):
    """(signalling, woken) CPU in us of the least a callback run on a module thread costs
    here: a native thread woken once per frame through a condition variable, taking the
    interpreter lock to run the EEG callback's body."""
    probe = Deliveries()
    frame = types.SimpleNamespace(seq_num=0)
    return tolvo_sdk._thread_handoff_cost(count, 1000, lambda: probe.on_eeg("probe", frame))


def live(everything=False):
    """Real-time traffic from one Python feeder thread on schedule (an overdue frame is fed at
    once). Returns (p99 ms, stream path / floor, every result delivered)."""
    seconds = LIVE_EVERYTHING_S if everything else LIVE_S
    deliveries = Deliveries()
    feeder = Feeder("live-all" if everything else "live", LIVE_HEADSETS, Frames(seconds, everything), deliveries)
    events = schedule(LIVE_HEADSETS, seconds)
    eeg_fed = sum(1 for event in events if event[1])
    # Only the EEG callback is set with the algorithms off.
    stream_deliveries = len(events) if everything else eeg_fed
    expected = expected_results(LIVE_HEADSETS, seconds) if everything else {}
    algorithms = everything_on(deliveries) if everything else contextlib.nullcontext()
    with algorithms, stream_callbacks(deliveries, with_ppg=everything):
        feeder.register(expected_per_device=2 if everything else 1)
        signalling_us, woken_us = handoff_floor()
        idle_started = benchlib.process_cpu()
        time.sleep(IDLE_S)
        idle_us_per_s = (benchlib.process_cpu() - idle_started) / IDLE_S * 1e6

        base = deliveries.delivered
        start = time.perf_counter() + 0.01

        def on_time(index, event, clock=time.perf_counter, sleep=time.sleep):
            delay = start + event[0] - clock()
            if delay > 0:
                sleep(delay)

        thread = threading.Thread(target=feeder.feed_events, args=(events, on_time))
        cpu_started = benchlib.process_cpu()
        thread.start()
        thread.join()
        streams_complete = deliveries.wait_for(base + stream_deliveries, timeout=5)
        deliveries.wait_for_results(expected)
        cpu = benchlib.process_cpu() - cpu_started

    fed = feeder.fed
    delays = sorted(deliveries.delays)
    lost = sum(tolvo_sdk.get_eeg_loss_stats(device)["total_lost"] for device in feeder.ids)
    p99 = delays[int(len(delays) * 0.99)] * 1e3
    total_us = cpu / fed * 1e6
    feeder_us = feeder.own_cpu() / fed * 1e6
    path_us = total_us - feeder_us
    floor_us = signalling_us + woken_us
    rate = fed / seconds
    title = "live, everything on" if everything else "live, algorithms off"
    print(f"{title}: {LIVE_HEADSETS} headsets x ({EEG_PER_S} EEG + {PPG_PER_S} PPG)/s for {seconds} s: "
          f"{fed:,} frames fed, {len(delays):,} EEG callbacks timed of {eeg_fed:,}"
          f"{'' if streams_complete else ' (not all stream callbacks arrived)'}, {deliveries.unstamped} unstamped, "
          f"EEG loss {lost}")
    if everything:
        print(f"  meditation back end: {BACKEND.line}")
    print(f"  delay feed -> EEG callback: median {statistics.median(delays) * 1e3:.3f} ms, p99 {p99:.3f} ms, "
          f"max {delays[-1] * 1e3:.3f} ms; p99 ratio to target {p99 / TARGET_P99_MS:.2f} "
          f"(target <= {TARGET_P99_MS:g} ms; ratio <= 1)")
    print(f"  CPU per frame: stream path {path_us:.1f} us (total {total_us:.1f} us less the feeder's own "
          f"{feeder_us:.1f} us; {feeder.in_feed_cpu / fed * 1e6:.1f} us of it inside feed_received_data)")
    print(f"  handoff floor in this run, one native thread woken per frame to run the callback's body: "
          f"{floor_us:.1f} us ({signalling_us:.1f} us signalling, {woken_us:.1f} us woken); stream path / floor "
          f"{path_us / floor_us:.2f}" + ("" if everything else f" (target <= {TARGET_PATH_OVER_FLOOR:g})"))
    all_results = True
    if everything:
        all_results, line = deliveries.results_line(expected)
        print(f"  {line}")
    print(f"  idle before the stream (devices registered, nothing fed): {idle_us_per_s / 1e3:.2f} ms CPU per s, "
          f"{idle_us_per_s / rate:.1f} us per frame at {rate:,.0f} frames/s; load average {benchlib.load_average():.1f}")
    return {"p99_ms": p99, "path_over_floor": path_us / floor_us, "all_results": all_results}


def flat_out(everything=False):
    """Frames in schedule order as fast as delivery to the stream callbacks allows. Returns
    (real-time headsets per core, every result delivered)."""
    seconds = FLAT_EVERYTHING_S if everything else FLAT_S
    deliveries = Deliveries()
    feeder = Feeder("flat-all" if everything else "flat", FLAT_HEADSETS, Frames(seconds, everything), deliveries)
    events = schedule(FLAT_HEADSETS, seconds)
    expected = expected_results(FLAT_HEADSETS, seconds) if everything else {}
    algorithms = everything_on(deliveries) if everything else contextlib.nullcontext()
    with algorithms, stream_callbacks(deliveries, with_ppg=True):
        feeder.register(expected_per_device=2)
        base = deliveries.delivered

        # Results that the events before each index complete.
        results_before = [0]
        for _, is_eeg, _, k in events:
            results_before.append(results_before[-1] + (results_of(is_eeg, k) if everything else 0))
        lag = RESULT_LAG_S * FLAT_HEADSETS * FRAMES_PER_HEADSET_S

        def in_window(index, event):
            if index - (deliveries.delivered - base) >= WINDOW:
                assert deliveries.wait_for(base + index - WINDOW + 1), "delivery stalled"
            if index >= lag and deliveries.result_total < results_before[index - lag]:
                assert deliveries.wait_for_result_total(results_before[index - lag]), "algorithm results stalled"

        cpu_started = benchlib.process_cpu()
        started = time.perf_counter()
        feeder.feed_events(events, in_window)
        assert deliveries.wait_for(base + len(events)), "not every frame was delivered"
        deliveries.wait_for_results(expected)
        elapsed = time.perf_counter() - started
        cpu = benchlib.process_cpu() - cpu_started

    total_us = cpu / len(events) * 1e6
    feeder_us = feeder.own_cpu() / len(events) * 1e6
    headsets_per_core = 1e6 / (total_us * FRAMES_PER_HEADSET_S)
    title = "flat out, everything on" if everything else "flat out, algorithms off"
    print(f"{title}: {FLAT_HEADSETS} headsets' worth of {seconds} s, {len(events):,} frames in {elapsed:.2f} s "
          f"({len(events) / elapsed:,.0f} frames/s)")
    if everything:
        print(f"  meditation back end: {BACKEND.line}")
    print(f"  CPU per frame {total_us:.1f} us total: {headsets_per_core:,.0f} real-time headsets per core"
          + (f", ratio to target {headsets_per_core / TARGET_HEADSETS_PER_CORE:.2f} "
             f"(target >= {TARGET_HEADSETS_PER_CORE:,}; ratio >= 1)" if everything else "")
          + f"; stream path {total_us - feeder_us:.1f} us (less the feeder's own {feeder_us:.1f} us); "
          f"{feeder.in_feed_cpu / len(events) * 1e6:.1f} us inside feed_received_data; "
          f"load average {benchlib.load_average():.1f}")
    all_results = True
    if everything:
        all_results, line = deliveries.results_line(expected)
        print(f"  {line}")
    return {"headsets_per_core": headsets_per_core, "all_results": all_results}


MEASUREMENTS = {
    "live": lambda: live(),
    "live-everything": lambda: live(everything=True),
    "flat": lambda: flat_out(),
    "flat-everything": lambda: flat_out(everything=True),
}


def print_summary(figures):
    print("summary:")
    if "live" in figures:
        off = figures["live"]
        on = figures.get("live-everything")
        print(f"  live stream path / handoff floor: algorithms off {off['path_over_floor']:.2f} "
              f"(target <= {TARGET_PATH_OVER_FLOOR:g})"
              + (f", everything on {on['path_over_floor']:.2f}" if on else ""))
    if "live-everything" in figures:
        on = figures["live-everything"]
        print(f"  live everything on: p99 feed -> EEG callback {on['p99_ms']:.3f} ms (target <= {TARGET_P99_MS:g} ms), "
              f"every result delivered: {'yes' if on['all_results'] else 'NO'}")
    if "flat-everything" in figures:
        flat = figures["flat-everything"]
        print(f"  flat out everything on: {flat['headsets_per_core']:,.0f} real-time headsets per core, ratio "
              f"{flat['headsets_per_core'] / TARGET_HEADSETS_PER_CORE:.2f} (target >= 1), every result delivered: "
              f"{'yes' if flat['all_results'] else 'NO'}")


def use_module_without_tflite(folder):
    """Puts a copy of the module, alone, first on the import path."""
    origin = Path(importlib.util.find_spec("tolvo_sdk").origin)
    shutil.copy(origin, Path(folder) / origin.name)
    sys.path.insert(0, str(folder))


def main():
    global tolvo_sdk
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", nargs="+", choices=list(MEASUREMENTS), help="run only these measurements")
    parser.add_argument("--built-in-engine", action="store_true",
                        help="run the meditation model on the module's own engine, not TensorFlow Lite")
    arguments = parser.parse_args()
    names = arguments.only or list(MEASUREMENTS)

    with tempfile.TemporaryDirectory() as folder:
        if arguments.built_in_engine:
            use_module_without_tflite(folder)
        backend_log = logging.getLogger("tolvo_sdk.algo.backend")
        backend_log.setLevel(logging.INFO)
        backend_log.addHandler(BACKEND)
        backend_log.propagate = False
        tolvo_sdk = benchlib.import_module()
        if not hasattr(tolvo_sdk, "algo_initialize"):
            names = [name for name in names if "everything" not in name]

        print(f"machine: one thread wake-up (a 1 ms sleep) costs {wakeup_cost_us():.1f} us of CPU")
        figures = {name: MEASUREMENTS[name]() for name in names}
        print_summary(figures)


if __name__ == "__main__":
    main()
