"""A child made with os.fork() after the module was used has copies of its runtimes but none
of their threads: every call that needs them raises RuntimeError at once, naming the 'spawn'
and 'forkserver' start methods, helpers that touch no module state keep working, and the
child ends cleanly however it ends. A child forked before the first use has the module to
itself. Each case runs in a fresh interpreter, whose parent uses the module (or not) and
forks."""

import os
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent

# AddressSanitizer's allocator takes no part in fork(): a child forked while another thread
# of the parent allocates can wait for ever in free() (seen in about one child in ten).
forked_after_use = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                      reason="AddressSanitizer's allocator deadlocks children forked mid-allocation")

PRELUDE = f"""
import asyncio, multiprocessing, os, sys
sys.path.insert(0, {str(HERE)!r})
from fork_helpers import *
import tolvo_sdk as t
"""


def run_script(run_fresh, body):
    done = run_fresh(PRELUDE + textwrap.dedent(body))
    assert done.returncode == 0, done.stdout + done.stderr
    return done


# Each call needs the runtimes or state that parent threads may have held at the fork.
CALLS_THAT_NEED_THE_MODULE = {
    "a command": 'device_info("M1")',
    "a command without a running loop": 't.set_game_mode("M1", True)',
    "feeding received bytes": 't.feed_received_data("M1", t.create_mock_eeg_data(64, 256))',
    "a loss-stats query": 't.get_eeg_loss_stats("M1")',
    "setting a data callback": "t.set_eeg_data_callback(print)",
    "the algorithm engine": "t.algo_initialize()",
    "a firmware update": 'awaited(lambda: t.DfuManager("M1", t.DfuConfig()).start_dfu("/nonexistent", None))',
    "a TolvoDevice method": 't.TolvoDevice.receive_data("M1", b"")',
    "the BLE central": "t.is_scanning()",
    "the mock transport": "t.setup_mock_transport()",
}


@forked_after_use
@pytest.mark.parametrize("call", CALLS_THAT_NEED_THE_MODULE.values(), ids=CALLS_THAT_NEED_THE_MODULE)
def test_a_call_in_a_child_forked_after_use_raises_at_once(run_fresh, call):
    done = run_script(run_fresh, f"""
        use_the_module()
        def body():
            error = refusal_of(lambda: {call})
            print("refused:", error)
        print("child status", in_child(body))
    """)
    assert "child status 0" in done.stdout, done.stderr
    (refusal,) = [line for line in done.stdout.splitlines() if line.startswith("refused:")]
    assert "used before this process was forked" in refusal
    assert "'spawn'" in refusal and "'forkserver'" in refusal


@forked_after_use
@pytest.mark.parametrize("ending", ["sys.exit", "os._exit"])
@pytest.mark.parametrize("calls", ["nothing", "a command"])
def test_a_child_forked_after_use_ends_cleanly(run_fresh, calls, ending):
    body = "pass" if calls == "nothing" else 'refusal_of(lambda: device_info("M1"))'
    done = run_script(run_fresh, f"""
        use_the_module()
        def body():
            {body}
        print("child status", in_child(body, {ending!r}))
        print("parent still answered:", device_info("M2"))
    """)
    assert "child status 0" in done.stdout, done.stderr
    assert "parent still answered: {'serial_number': 'SN123456789'}" in done.stdout


@forked_after_use
def test_helpers_that_touch_no_module_state_work_in_a_child_forked_after_use(run_fresh):
    done = run_script(run_fresh, """
        use_the_module()
        made_before = (t.create_mock_eeg_data(32, 256), t.build_mock_generic_response(7),
                       t.create_mock_ppg_data_with_vitals(1, 70, 98, 40, True))
        def body():
            made_in_child = (t.create_mock_eeg_data(32, 256), t.build_mock_generic_response(7),
                             t.create_mock_ppg_data_with_vitals(1, 70, 98, 40, True))
            assert made_in_child == made_before
            assert t.is_tolvo_device("TL1B-0042") and not t.is_tolvo_device("other")
            assert t.get_mock_dfu_state()["state"] == "Unknown"
            assert t.AncMode.On.int_value == 1
            assert t.KeyConfig(single_tap=2).single_tap == 2
        print("child status", in_child(body))
    """)
    assert "child status 0" in done.stdout, done.stderr


@forked_after_use
def test_a_child_cancels_a_command_it_inherited_in_flight(run_fresh):
    # The fork comes inside the event loop while a command waits for a reply that never
    # comes; the child's cancellation must not reach the runtime the parent's threads ran.
    done = run_script(run_fresh, """
        use_the_module()
        t.create_callback_transport("SILENT", lambda device_id, chunk: None)
        async def main():
            pending = asyncio.ensure_future(t.get_device_info("SILENT"))
            await asyncio.sleep(0)
            pid = os.fork()
            if pid == 0:
                pending.cancel()
                try:
                    await pending
                except asyncio.CancelledError:
                    print("child cancelled it", flush=True)
                os._exit(0)
            print("child status", wait_for_child(pid))
            print("parent got", await pending)
        asyncio.run(main())
    """)
    assert "child cancelled it" in done.stdout, done.stderr
    assert "child status 0" in done.stdout, done.stderr
    assert "parent got None" in done.stdout


# A fork before any runtime started leaves the module whole in the child.
BEFORE_FIRST_USE = {
    "right after the import": "",
    "after helpers that start nothing": 't.create_mock_eeg_data(32, 256); t.is_tolvo_device("TL1B-1")',
}


@pytest.mark.parametrize("before", BEFORE_FIRST_USE.values(), ids=BEFORE_FIRST_USE)
@pytest.mark.parametrize("ending", ["sys.exit", "os._exit"])
def test_a_child_forked_before_first_use_has_the_whole_module(run_fresh, before, ending):
    done = run_script(run_fresh, f"""
        import threading
        {before}
        def body():
            t.setup_mock_transport()
            print("child answered:", device_info("M1"))
            eeg = threading.Event()
            t.set_eeg_data_callback(lambda device_id, data: eeg.set())
            t.feed_received_data("M1", t.create_mock_eeg_data(32, 256))
            assert eeg.wait(CHILD_TIMEOUT_S), "no EEG callback in the child"
            print("child loss stats:", t.get_eeg_loss_stats("M1"))
        print("child status", in_child(body, {ending!r}))
        use_the_module()
        print("parent answered after the child")
    """)
    assert "child status 0" in done.stdout, done.stderr
    assert "child answered: {'serial_number': 'SN123456789'}" in done.stdout
    assert "child loss stats: {'total_received': 1, 'total_lost': 0, 'loss_rate': 0.0}" in done.stdout
    assert "parent answered after the child" in done.stdout


@forked_after_use
def test_a_pool_worker_forked_after_use_hands_the_error_back(run_fresh):
    done = run_script(run_fresh, """
        use_the_module()
        with multiprocessing.get_context("fork").Pool(1) as pool:
            try:
                pool.apply(device_info, ("M1",))
            except RuntimeError as error:
                print("worker refused:", error)
            print("worker built:", pool.apply(t.create_mock_eeg_data, (32, 256)) == t.create_mock_eeg_data(32, 256))
    """)
    assert "worker refused: tolvo_sdk was used before this process was forked" in done.stdout, done.stderr
    assert "worker built: True" in done.stdout


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_pool_workers_of_a_fresh_start_method_use_the_module(run_fresh, method):
    done = run_script(run_fresh, f"""
        use_the_module()
        with multiprocessing.get_context({method!r}).Pool(2, initializer=use_mock_transport) as pool:
            print("workers answered:", pool.map(device_info, ["M1", "M2"]))
    """)
    assert "workers answered: [{'serial_number': 'SN123456789'}, {'serial_number': 'SN123456789'}]" in done.stdout
