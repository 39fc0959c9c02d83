"""Checked builds (Debug and the sanitizer builds) stop a thread that waits for the
interpreter lock while it holds a lock of ours, since that wait can deadlock with a thread
that holds the interpreter lock and wants ours; and a thread that waits for threads to end
while it holds the interpreter lock, since a thread's end may need that lock. The whole suite
runs under these checks in the sanitizer build; this shows that they really fire."""

import signal
import subprocess
import sys

import pytest
import tolvo_sdk

import hooks

hooks.require()  # the stopped wait is a test hook


@pytest.mark.skipif(not tolvo_sdk._lock_order_checked(), reason="only checked builds stop the thread")
@pytest.mark.parametrize("hook, report", [
    ("_take_interpreter_lock_under_a_lock", "waiting for the interpreter lock while holding 1 lock(s) of ours"),
    ("_shut_down_a_runtime_under_the_interpreter_lock",
     "waiting for the blocking threads to end while holding the interpreter lock"),
])
def test_a_wait_that_can_deadlock_stops_a_checked_build(hook, report):
    done = subprocess.run([sys.executable, "-c", f"import tolvo_sdk; tolvo_sdk.{hook}()"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == -signal.SIGABRT
    assert report in done.stderr
