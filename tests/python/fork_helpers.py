"""Run inside the fork tests' fresh interpreters: forking a child that runs a body and ends a
given way, waiting for it with a bound, and the work that Pool workers do. Importable by
name, so that workers started with 'spawn' or 'forkserver' find their functions."""

import asyncio
import atexit
import os
import select
import signal
import sys
import threading
import traceback

import tolvo_sdk as t

CHILD_TIMEOUT_S = 30
MOCK_DEVICE_INFO = {"serial_number": "SN123456789"}

# How a forked child ends once its body has run: the interpreter's own exit (atexit hooks,
# finalisation, static destructors) or straight out of the process.
ENDINGS = {
    "sys.exit": sys.exit,
    "os._exit": os._exit,
}


def use_the_module():
    """Leaves the module's runtimes running: a command answered over the mock transport, and an
    EEG callback that is still inside Python, on a thread of the module, when this returns."""
    t.setup_mock_transport()
    assert device_info("M1") == MOCK_DEVICE_INFO
    inside, release = threading.Event(), threading.Event()

    def busy(device_id, eeg):
        inside.set()
        release.wait(CHILD_TIMEOUT_S)

    t.set_eeg_data_callback(busy)
    t.feed_received_data("M1", t.create_mock_eeg_data(32, 256))
    assert inside.wait(CHILD_TIMEOUT_S), "the EEG callback never ran"
    # Registered after the module's own exit hook, so it runs first.
    atexit.register(release.set)


def wait_for_child(pid):
    """The child's exit status, or "hang" when it has not ended within the time-out."""
    pidfd = os.pidfd_open(pid)
    try:
        ended, _, _ = select.select([pidfd], [], [], CHILD_TIMEOUT_S)
    finally:
        os.close(pidfd)
    if not ended:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return "hang"
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def in_child(body, ending="sys.exit"):
    """Runs body() in a forked child, which then ends as `ending` says with status 0 (1 when
    the body failed); returns what wait_for_child says of it."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            body()
        except BaseException:
            traceback.print_exc()
            status = 1
        sys.stdout.flush()
        sys.stderr.flush()
        ENDINGS[ending](status)
    return wait_for_child(pid)


def refusal_of(call):
    """The RuntimeError that call() raises, or an AssertionError when it returns."""
    try:
        call()
    except RuntimeError as error:
        return error
    raise AssertionError(f"{call} returned instead of raising RuntimeError")


def awaited(make):
    """What the awaitable that make() returns gives, awaited on a fresh event loop: the
    module's commands want a running loop when they are called."""
    async def main():
        return await make()
    return asyncio.run(main())


def device_info(device_id):
    """A command's answer; also a Pool worker's job."""
    return awaited(lambda: t.get_device_info(device_id))


def use_mock_transport():
    """A Pool worker's initialiser where the worker starts with a fresh module."""
    t.setup_mock_transport()
