"""Scenarios that lean on the module the way a long-running application might, each played
in a fresh interpreter; a run that does not end within its time-out froze. Shared by the
tests (short runs) and bench/abuse_bench.py (many long ones)."""

import os
import subprocess
import sys
import textwrap

# Rounds of concurrent commands grow the blocking pools; with a short keep-alive their spare
# threads retire between rounds while busy Python threads keep the interpreter lock in demand
# and two more threads issue commands. A submitter that waited for a retiring thread under the
# interpreter lock froze here.
POOL_CHURN = """
t._set_blocking_keep_alive(KEEP_ALIVE_MS)
t.setup_mock_transport()
until = time.monotonic() + DURATION_S

def busy():
    while time.monotonic() < until:
        sum(range(2000))

def issue_commands(n):
    async def loop():
        while time.monotonic() < until:
            await t.get_sensor_config("M%d" % n)
            await t.set_game_mode("M%d" % n, True)
    asyncio.run(loop())

async def round_of_commands():
    await asyncio.gather(*(t.get_device_info("M%d" % (i % 20)) for i in range(400)))

threads = [threading.Thread(target=busy) for _ in range(4)]
threads += [threading.Thread(target=issue_commands, args=(n,)) for n in range(2)]
for thread in threads:
    thread.start()
while time.monotonic() < until:
    asyncio.run(round_of_commands())
    time.sleep(ROUND_GAP_S)
for thread in threads:
    thread.join()
"""

# Threads making random calls (commands, often cancelled; streams fed in; callbacks, settings,
# transports and the algorithm engine changed) while others stream to several devices.
CHAOS = """
import random
t._set_blocking_keep_alive(KEEP_ALIVE_MS)
t.setup_mock_transport()
until = time.monotonic() + DURATION_S
DEVICES = ["M%d" % i for i in range(6)]
for name in ("eeg_data", "imu_data", "ppg_data", "device_event", "meditation", "stress"):
    getattr(t, "set_%s_callback" % name)(lambda *args: None)

def stream(device):
    n = 1
    while time.monotonic() < until:
        t.feed_received_data(device, t.create_mock_eeg_data(32 * n, 256))
        if n % 8 == 0:
            t.feed_received_data(device, t.create_mock_imu_data(n, 50))
            t.feed_received_data(device, t.create_mock_ppg_data_with_vitals(n, 70, 98, 50, True))
        n += 1
        time.sleep(0.001)

COMMANDS = [
    lambda d: t.get_device_info(d), lambda d: t.get_sensor_config(d), lambda d: t.get_headset_status(d),
    lambda d: t.set_game_mode(d, True), lambda d: t.get_battery_event(d), lambda d: t.sync_time(d),
    lambda d: t.get_connected_devices(d),
]

async def command(rng):
    task = asyncio.ensure_future(rng.choice(COMMANDS)(rng.choice(DEVICES)))
    if rng.random() < 0.5:
        await asyncio.sleep(rng.random() * 0.002)
        task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        pass

def plain_call(rng):
    device = rng.choice(DEVICES)
    rng.choice([
        lambda: t.get_eeg_loss_stats(device), lambda: t.reset_imu_loss_stats(device),
        lambda: t.get_ppg_loss_stats(device), lambda: t.set_meditation_filter_mode(rng.randrange(3)),
        lambda: t.set_meditation_smoothing_window(rng.randrange(1, 20)),
        lambda: t.algo_initialize(), lambda: t.algo_shutdown() if rng.random() < 0.1 else None,
        lambda: t.set_eeg_data_callback(rng.choice([None, lambda *args: None])),
        lambda: t.set_mtu(rng.choice([23, 185, 517])),
        lambda: t.create_callback_transport("X%d" % rng.randrange(4), lambda dev, chunk: None),
        lambda: t.destroy_callback_transport("X%d" % rng.randrange(4)),
        lambda: t.feed_received_data("X%d" % rng.randrange(4), t.create_mock_eeg_data(32, 256)),
    ])()

def random_calls(seed):
    rng = random.Random(seed)
    async def loop():
        while time.monotonic() < until:
            if rng.random() < 0.5:
                await asyncio.gather(*(command(rng) for _ in range(rng.randrange(1, 40))))
            else:
                plain_call(rng)
    asyncio.run(loop())

t.algo_initialize()
threads = [threading.Thread(target=stream, args=(d,)) for d in DEVICES]
threads += [threading.Thread(target=random_calls, args=(SEED * 100 + n,)) for n in range(THREADS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
"""

PRELUDE = """
import asyncio, logging, threading, time
logging.basicConfig(level=logging.DEBUG, handlers=[logging.NullHandler()])
import tolvo_sdk as t
failed = []
threading.excepthook = failed.append
"""

# A thread that died of an exception fails the run.
ENDING = """
if failed:
    raise failed[0].exc_value
print("done", flush=True)
"""


def run(body, timeout_s, **settings):
    """Runs a scenario in a fresh interpreter: the completed process, or None when it froze."""
    constants = "".join(f"{name} = {value!r}\n" for name, value in settings.items())
    code = textwrap.dedent(PRELUDE) + constants + textwrap.dedent(body) + textwrap.dedent(ENDING)
    try:
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=timeout_s, env=dict(os.environ))
    except subprocess.TimeoutExpired:
        return None


def play(body, timeout_s, **settings):
    """None when the scenario ended cleanly, else what went wrong ("froze", or the exit status
    and the end of its error output)."""
    done = run(body, timeout_s, **settings)
    if done is None:
        return "froze"
    if done.returncode != 0 or "done" not in done.stdout:
        return f"status {done.returncode}: {done.stderr[-2000:]}"
    return None
