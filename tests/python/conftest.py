"""Shared set-up of the Python tests.

Logging is set to DEBUG before anything imports tolvo_sdk: the module caches each
logger's level the first time that logger receives a record. Behaviour that depends on
process-wide state (cached levels, the exit flag, a second initialisation) runs in a
fresh interpreter through the one helper below.
"""

import logging
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import frames
from bluez_standin import Standin

logging.getLogger().setLevel(logging.DEBUG)

import hooks  # noqa: E402  (imports tolvo_sdk, so after the level above)

FRESH_PROCESS_TIMEOUT_S = 60


def pytest_configure(config):
    # The project's own runs test everything: a module without its hooks there is a build fault.
    if hooks.REQUIRED and not hooks.AVAILABLE:
        raise pytest.UsageError(f"{hooks.REASON}; this run needs them (TOLVO_REQUIRE_TEST_HOOKS=1)")


def _run_fresh(code, timeout=FRESH_PROCESS_TIMEOUT_S, env=None):
    """Runs `code` in a new interpreter, with `env` added to this one's environment; returns
    the completed process (stdout, stderr, returncode). A hang ends the child and fails the
    test after `timeout` seconds."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ, **(env or {})),
    )


@pytest.fixture
def run_fresh():
    return _run_fresh


@pytest.fixture(scope="session")
def pb():
    """The schema compiled by python3-protobuf (tolvo_pb2)."""
    return frames.schema()


@pytest.fixture(scope="session")
def build_tool():
    """Finds a test driver (tests/tools/NAME.cpp) by name. The drivers sit in the build
    directory, whose python/ folder holds the module under test."""
    def find(name):
        for entry in sys.path:
            candidate = Path(entry).parent / name
            if Path(entry).name == "python" and candidate.is_file():
                return candidate
        pytest.fail(f"{name} not found beside the module's build directory")
    return find


@pytest.fixture
def module_path():
    """The folder the module under test was imported from."""
    import tolvo_sdk
    return Path(tolvo_sdk.__file__).parent


@pytest.fixture
def standin(tmp_path, module_path):
    """The BlueZ stand-in with one adapter, stopped after the test."""
    running = Standin(tmp_path, module_path)
    try:
        running.add_adapter()
        yield running
    finally:
        running.close()
