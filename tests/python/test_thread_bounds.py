"""The module's threads stay within their bounds, and no call waits for a thread while it
holds the interpreter lock: churned pools never freeze the process, bursts never raise for
want of threads, and a process short of threads still gets its work done."""

import pytest

import hooks
from abuse_scenarios import CHAOS, POOL_CHURN, play

pytestmark = hooks.needed


@pytest.mark.parametrize("run", range(4))
def test_commands_while_spare_threads_retire_never_freeze(run):
    assert play(POOL_CHURN, timeout_s=60, KEEP_ALIVE_MS=2 + run, DURATION_S=3, ROUND_GAP_S=0.02) is None


@pytest.mark.parametrize("seed", range(2))
def test_random_calls_while_streams_run_never_freeze(seed):
    assert play(CHAOS, timeout_s=90, KEEP_ALIVE_MS=5, DURATION_S=5, THREADS=16, SEED=seed) is None


# Devices come and go by the thousand with the engine on; the peak of the process's threads
# stays within the runtimes' fixed threads and the pools' bounds.
CHURN = """
import os
def threads_now():
    return len(os.listdir("/proc/self/task"))
peak = [threads_now()]
stop = threading.Event()
def watch():
    while not stop.is_set():
        peak[0] = max(peak[0], threads_now())
        time.sleep(0.001)
watcher = threading.Thread(target=watch)
watcher.start()
t.algo_initialize()
t.set_meditation_callback(lambda *args: None)
eeg = []
t.set_eeg_data_callback(lambda device, data: eeg.append(device))
frames = [t.create_mock_eeg_data(32 * n, 256) for n in range(1, 9)]
for start in range(0, DEVICES, 500):
    ids = ["C%d" % i for i in range(start, start + 500)]
    for device in ids:
        t.create_callback_transport(device, lambda device, chunk: None)
        for frame in frames:
            t.feed_received_data(device, frame)
    for device in ids:
        t.destroy_callback_transport(device)
deadline = time.monotonic() + 60
while len(eeg) < DEVICES * len(frames) and time.monotonic() < deadline:
    time.sleep(0.01)
stop.set()
watcher.join()
live, bounds = t._blocking_threads()
fixed = 2 * os.cpu_count() + 2  # the runtimes' timer threads, this script's own two
assert len(eeg) == DEVICES * len(frames), len(eeg)
assert all(n <= bound for n, bound in zip(live, bounds)), (live, bounds)
assert peak[0] <= fixed + sum(bounds) + 4, (peak[0], fixed, bounds)
print("peak threads", peak[0], flush=True)
"""


def test_thousands_of_devices_stay_within_the_thread_bound():
    assert play(CHURN, timeout_s=120, DEVICES=10_000) is None


# Once the module runs (its runtimes' timer threads and its dispatchers started), a process
# that may start only a few threads more: a burst of devices, commands and callbacks still runs
# to the end, and no call raises.
SHORT_OF_THREADS = """
import os, resource
if os.getuid() == 0:
    # The limit binds only users without the power to exceed it; a user of its own, so that
    # no other process counts against it.
    os.setgroups([])
    os.setgid(65534)
    os.setuid(61000 + SPARE_THREADS)
def tasks_of_this_user():
    count = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.stat("/proc/" + pid).st_uid == os.getuid():
                count += len(os.listdir("/proc/%s/task" % pid))
        except OSError:
            pass
    return count
t.setup_mock_transport()
t.algo_initialize()
eeg = threading.Semaphore(0)
t.set_eeg_data_callback(lambda device, data: eeg.release())
t.set_meditation_callback(lambda *args: None)
async def first_command():
    return await t.get_device_info("M0")
assert asyncio.run(first_command()) is not None
t.feed_received_data("L0", t.create_mock_eeg_data(32, 256))
assert eeg.acquire(timeout=10)
limit = tasks_of_this_user() + SPARE_THREADS
resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
for n in range(2, 10):
    for i in range(1000):
        t.feed_received_data("L%d" % i, t.create_mock_eeg_data(32 * n, 256))
async def commands():
    return await asyncio.gather(*(t.get_device_info("M%d" % (i % 50)) for i in range(400)))
replies = asyncio.run(commands())
assert all(reply is not None for reply in replies), replies.count(None)
for _ in range(8000):
    assert eeg.acquire(timeout=60)
"""


@pytest.mark.parametrize("spare_threads", [4])
def test_a_burst_never_raises_for_want_of_threads(spare_threads):
    assert play(SHORT_OF_THREADS, timeout_s=120, SPARE_THREADS=spare_threads) is None
