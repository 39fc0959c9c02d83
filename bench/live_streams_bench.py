"""Live headset streams: delay from feed_received_data to the EEG callback and the CPU cost
of the stream path per frame, against targets of p99 <= 1 ms and <= 15 us per frame.

Live: 100 headsets stream in real time for 12 s, each 8 EEG frames per second (sequence
numbers advancing by 32) and one PPG frame per second, spread evenly over time, fed by one
Python feeder thread on that schedule (an overdue frame is fed at once). Only the EEG
callback is set. The feeder stamps each EEG frame's send time under (device id, sequence
number) just before feeding it; the callback takes the difference with its own
perf_counter. Every device is registered and has delivered one frame before the clock
starts.

CPU per frame is process CPU time (all threads, user and system) from the first scheduled
frame until the last EEG callback, divided by the frames fed. Reported twice: the total, and
the stream path alone, which is the total less the feeder's own work in the same run: the
feeder thread's CPU time less the CPU it spent inside feed_received_data (the part of the
path that runs on the caller's thread), so its schedule, sleeps, stamps and loop are left
out. The callback's own body (a dict pop, a list append, a counter) stays in the path
figure. For reference the cost of one thread wake-up on this machine (CPU of a 1 ms sleep)
and the process's CPU while idle with the devices registered are printed too, as is the
floor that any delivery on a module thread pays here: a native thread woken once per frame
through a condition variable to run the callback's body under the interpreter lock.

Flat out: 200 headsets' worth of the same EEG and PPG frames (10 s of traffic, in schedule
order) fed as fast as delivery allows, both callbacks set: at most 512 frames fed and not
yet delivered to their callback, so no dispatcher queue (1,024 jobs) overflows. CPU per
frame, total and less the feeder's own work (measured as above; its waits for the window
are feeder work). Then the same with the algorithm engine on for 12 s of traffic: the
meditation callback set and every PPG frame carrying an RR interval, so each EEG packet and
heartbeat also goes through the engine; the CPU is taken once every meditation result has
arrived too (8 per headset).
"""

import statistics
import sys
import threading
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
import benchlib  # noqa: E402

tolvo_sdk = benchlib.import_module()

EEG_PER_S = 8
PPG_PER_S = 1
EEG_STEP = 32
LIVE_HEADSETS = 100
LIVE_S = 12
IDLE_S = 2
FLAT_HEADSETS = 200
FLAT_S = 10
FLAT_ALGO_S = 12
# The first meditation result of a device comes with its 40th packet of 32 samples, then one
# with every 8th.
FIRST_RESULT_PACKET = 40
WINDOW = 512
TARGET_P99_MS = 1.0
TARGET_CPU_US = 15.0
WAIT_S = 30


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
    """Callbacks: EEG delays against the feeder's stamps, and a count of all deliveries that
    a feeder can wait on."""

    def __init__(self):
        self.sent = {}
        self.delays = []
        self.unstamped = 0
        self.delivered = 0
        self.results = 0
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

    def on_meditation(self, device_id, *scores):
        with self.condition:
            self.results += 1
            self.condition.notify()

    def wait_for_results(self, count, timeout=WAIT_S):
        with self.condition:
            return self.condition.wait_for(lambda: self.results >= count, timeout)

    def count(self):
        with self.condition:
            self.delivered += 1
            self.condition.notify()

    def wait_for(self, count, timeout=WAIT_S):
        with self.condition:
            return self.condition.wait_for(lambda: self.delivered >= count, timeout)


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


def live(with_algorithms=False):
    """With the algorithm engine on, every EEG packet also goes through it, and each device's
    meditation inference runs once a second on the algorithm thread."""
    deliveries = Deliveries()
    feeder = Feeder("live-algo" if with_algorithms else "live", LIVE_HEADSETS, Frames(LIVE_S), deliveries)
    if with_algorithms:
        tolvo_sdk.algo_initialize()
    events = schedule(LIVE_HEADSETS, LIVE_S)
    eeg_fed = sum(1 for event in events if event[1])
    tolvo_sdk.set_eeg_data_callback(deliveries.on_eeg)
    try:
        feeder.register(expected_per_device=1)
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
        complete = deliveries.wait_for(base + eeg_fed, timeout=5)
        cpu = benchlib.process_cpu() - cpu_started
    finally:
        tolvo_sdk.set_eeg_data_callback(None)
        if with_algorithms:
            tolvo_sdk.algo_shutdown()

    fed = feeder.fed
    delays = sorted(deliveries.delays)
    lost = sum(tolvo_sdk.get_eeg_loss_stats(device)["total_lost"] for device in feeder.ids)
    median = statistics.median(delays) * 1e3
    p99 = delays[int(len(delays) * 0.99)] * 1e3
    total_us = cpu / fed * 1e6
    feeder_us = feeder.own_cpu() / fed * 1e6
    path_us = total_us - feeder_us
    rate = fed / LIVE_S
    print(f"live{' with the algorithm engine on' if with_algorithms else ''}, {LIVE_HEADSETS} headsets x ({EEG_PER_S} EEG + {PPG_PER_S} PPG)/s for {LIVE_S} s: "
          f"{fed:,} frames fed, {len(delays):,} EEG callbacks timed of {eeg_fed:,}"
          f"{'' if complete else ' (not all arrived)'}, {deliveries.unstamped} unstamped, EEG loss {lost}")
    print(f"  delay feed -> EEG callback: median {median:.3f} ms, p99 {p99:.3f} ms, max {delays[-1] * 1e3:.3f} ms; "
          f"p99 ratio to target {p99 / TARGET_P99_MS:.2f} (target <= {TARGET_P99_MS:g} ms; ratio <= 1)")
    print(f"  CPU per frame: stream path {path_us:.1f} us, ratio to target {path_us / TARGET_CPU_US:.2f} "
          f"(target <= {TARGET_CPU_US:g} us; ratio <= 1); total {total_us:.1f} us less the feeder's own "
          f"{feeder_us:.1f} us; {feeder.in_feed_cpu / fed * 1e6:.1f} us of the path inside feed_received_data")
    floor_us = signalling_us + woken_us
    print(f"  floor on this machine, one native thread woken per frame to run the callback's body: {floor_us:.1f} us "
          f"({signalling_us:.1f} us signalling, {woken_us:.1f} us woken); stream path / floor {path_us / floor_us:.2f}")
    print(f"  idle before the stream (devices registered, nothing fed): {idle_us_per_s / 1e3:.2f} ms CPU per s, "
          f"{idle_us_per_s / rate:.1f} us per frame at {rate:,.0f} frames/s; load average {benchlib.load_average():.1f}")


def flat_out(with_algorithms=False):
    seconds = FLAT_ALGO_S if with_algorithms else FLAT_S
    deliveries = Deliveries()
    feeder = Feeder("flat-algo" if with_algorithms else "flat", FLAT_HEADSETS, Frames(seconds, with_algorithms),
                    deliveries)
    events = schedule(FLAT_HEADSETS, seconds)
    per_headset = (EEG_PER_S * seconds + 1 - FIRST_RESULT_PACKET) // EEG_PER_S + 1
    results = FLAT_HEADSETS * per_headset if with_algorithms else 0
    if with_algorithms:
        tolvo_sdk.algo_initialize()
        tolvo_sdk.set_meditation_callback(deliveries.on_meditation)
    tolvo_sdk.set_eeg_data_callback(deliveries.on_eeg)
    tolvo_sdk.set_ppg_data_callback(deliveries.on_ppg)
    try:
        feeder.register(expected_per_device=2)
        base = deliveries.delivered

        def in_window(index, event):
            if index - (deliveries.delivered - base) >= WINDOW:
                assert deliveries.wait_for(base + index - WINDOW + 1), "delivery stalled"

        cpu_started = benchlib.process_cpu()
        started = time.perf_counter()
        feeder.feed_events(events, in_window)
        assert deliveries.wait_for(base + len(events)), "not every frame was delivered"
        all_results = deliveries.wait_for_results(results)
        elapsed = time.perf_counter() - started
        cpu = benchlib.process_cpu() - cpu_started
    finally:
        tolvo_sdk.set_eeg_data_callback(None)
        tolvo_sdk.set_ppg_data_callback(None)
        if with_algorithms:
            tolvo_sdk.set_meditation_callback(None)
            tolvo_sdk.algo_shutdown()
    total_us = cpu / len(events) * 1e6
    feeder_us = feeder.own_cpu() / len(events) * 1e6
    engine = ""
    if with_algorithms:
        engine = (f", the algorithm engine on with the meditation callback set: {deliveries.results:,} of "
                  f"{results:,} meditation results{'' if all_results else ' (not all arrived)'}")
    headsets_per_core = 1e6 / (total_us * (EEG_PER_S + PPG_PER_S))
    print(f"flat out, {FLAT_HEADSETS} headsets' worth ({seconds} s of EEG and PPG, both callbacks set{engine}): "
          f"{len(events):,} frames in {elapsed:.2f} s ({len(events) / elapsed:,.0f} frames/s)")
    print(f"  CPU per frame {total_us:.1f} us total ({headsets_per_core:,.0f} real-time headsets per core); "
          f"stream path {total_us - feeder_us:.1f} us (less the feeder's own {feeder_us:.1f} us); "
          f"{feeder.in_feed_cpu / len(events) * 1e6:.1f} us inside feed_received_data")


def main():
    print(f"machine: one thread wake-up (a 1 ms sleep) costs {wakeup_cost_us():.1f} us of CPU")
    live()
    if hasattr(tolvo_sdk, "algo_initialize"):
        live(with_algorithms=True)
    flat_out()
    if hasattr(tolvo_sdk, "algo_initialize"):
        flat_out(with_algorithms=True)


if __name__ == "__main__":
    main()
