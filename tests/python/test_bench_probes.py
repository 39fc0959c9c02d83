"""The instrument the live-stream benchmark measures its floor with: a native thread woken
once per handoff to call a Python callable."""

import threading

import tolvo_sdk

import hooks

hooks.require()  # the probe is a test hook


def test_the_handoff_probe_calls_once_per_handoff_on_another_thread_and_reports_both_sides():
    threads = []
    signalling_us, woken_us = tolvo_sdk._thread_handoff_cost(20, 200, lambda: threads.append(threading.get_ident()))
    assert len(threads) == 20
    assert threading.get_ident() not in threads and len(set(threads)) == 1
    assert signalling_us > 0 and woken_us > 0
