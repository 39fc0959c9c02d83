"""Checked builds (Debug and the sanitizer builds) stop a thread that waits for the
interpreter lock while it holds a lock of ours, since that wait can deadlock with a thread
that holds the interpreter lock and wants ours. The whole suite runs under that check in
the sanitizer build; this shows that the check really fires."""

import signal
import subprocess
import sys

import pytest
import tolvo_sdk

import hooks

hooks.require()  # the stopped wait is a test hook


@pytest.mark.skipif(not tolvo_sdk._lock_order_checked(), reason="only checked builds stop the thread")
def test_waiting_for_the_interpreter_lock_under_a_lock_of_ours_stops_a_checked_build():
    done = subprocess.run([sys.executable, "-c", "import tolvo_sdk; tolvo_sdk._take_interpreter_lock_under_a_lock()"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == -signal.SIGABRT
    assert "waiting for the interpreter lock while holding 1 lock(s) of ours" in done.stderr
