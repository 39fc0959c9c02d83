"""The firmware-update classes, and complete updates: against the mock firmware-update
transport and the mock command transport (in fresh interpreters: the global write callback
cannot be put back), and against headsets in Python behind the callback transport."""

import asyncio
import itertools
import logging
import os
import threading

import pytest
import tolvo_sdk

import device_frames
import hooks
import refused_paths
from fake_headset import FakeHeadset
from frames import reply_frame

MANAGER_LOGGER = "tolvo_sdk.dfu.manager"

_ids = itertools.count()


@pytest.fixture
def device_id():
    hooks.require()  # torn down through a test hook
    ident = f"dfu-{next(_ids)}"
    yield ident
    device_frames.remove_quietly(tolvo_sdk, ident)


# --- DfuConfig

def test_config_defaults_and_repr():
    config = tolvo_sdk.DfuConfig()
    assert (config.segment_size, config.segment_delay_ms, config.response_timeout_ms, config.max_retries) == (
        1024, 35, 5000, 3)
    assert repr(config) == (
        "DfuConfig(segment_size=1024, segment_delay_ms=35, response_timeout_ms=5000, max_retries=3)")


def test_config_takes_positions_and_keywords():
    config = tolvo_sdk.DfuConfig(2048, max_retries=0)
    assert (config.segment_size, config.max_retries, config.segment_delay_ms) == (2048, 0, 35)
    widest = tolvo_sdk.DfuConfig(2**64 - 1, 2**64 - 1, 2**64 - 1, 2**32 - 1)
    assert repr(widest) == (f"DfuConfig(segment_size={2**64 - 1}, segment_delay_ms={2**64 - 1}, "
                            f"response_timeout_ms={2**64 - 1}, max_retries={2**32 - 1})")


@pytest.mark.parametrize("kwargs, error, name", [
    ({"max_retries": -1}, OverflowError, None),
    ({"max_retries": 2**32}, OverflowError, None),
    ({"segment_size": -1}, OverflowError, None),
    ({"segment_delay_ms": 2**64}, OverflowError, None),
    ({"response_timeout_ms": "5"}, TypeError, "response_timeout_ms"),
    ({"segment_size": 1.5}, TypeError, "segment_size"),
    ({"colour": 1}, TypeError, "colour"),
])
def test_config_refuses_bad_values(kwargs, error, name):
    with pytest.raises(error) as raised:
        tolvo_sdk.DfuConfig(**kwargs)
    if name:
        assert name in str(raised.value)


def test_config_attributes_are_read_only():
    config = tolvo_sdk.DfuConfig()
    with pytest.raises(AttributeError):
        config.segment_size = 5
    assert config.segment_size == 1024


def test_docs_and_signatures():
    assert tolvo_sdk.DfuConfig.__text_signature__ == (
        "(segment_size=1024, segment_delay_ms=35, response_timeout_ms=5000, max_retries=3)")
    assert tolvo_sdk.DfuConfig.__doc__ == "Python wrapper for DfuConfig"
    assert tolvo_sdk.DfuManager.__text_signature__ == "(device_id, config)"
    assert tolvo_sdk.DfuManager.start_dfu.__text_signature__ == "($self, firmware_path, progress_callback)"
    assert tolvo_sdk.DfuManager.start_dfu.__doc__.startswith("Start DFU process\n\nArgs:")
    assert tolvo_sdk.DfuManager.abort_dfu.__doc__ == "Abort ongoing DFU process"
    assert tolvo_sdk.DfuStats.percentage.__doc__ == "Get upload percentage"
    assert tolvo_sdk.DfuState.is_calculating_checksums.__doc__ == "Check if state is CalculatingChecksums"
    assert tolvo_sdk.DfuProgress.__doc__ == "Python wrapper for DfuProgress"


def test_registration_order():
    names = tolvo_sdk.__all__
    assert names[-5:] == ["DfuConfig", "DfuState", "DfuStats", "DfuProgress", "DfuManager"]
    assert names.index("get_mock_dfu_state") == names.index("setup_mock_dfu_transport") + 1
    assert names.index("setup_mock_dfu_transport") == names.index("setup_mock_transport") + 1


@pytest.mark.parametrize("cls", ["DfuState", "DfuStats", "DfuProgress"])
def test_report_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        getattr(tolvo_sdk, cls)()


def test_manager_repr_and_arguments():
    assert repr(tolvo_sdk.DfuManager("AA:BB:CC:DD:EE:FF", tolvo_sdk.DfuConfig())) == "DfuManager"
    with pytest.raises(TypeError, match="config"):
        tolvo_sdk.DfuManager("id", 5)
    with pytest.raises(TypeError, match="device_id"):
        tolvo_sdk.DfuManager(5, tolvo_sdk.DfuConfig())
    with pytest.raises(TypeError):
        tolvo_sdk.DfuManager("id")
    manager = tolvo_sdk.DfuManager("id", tolvo_sdk.DfuConfig())
    assert manager.abort_dfu() is None
    with pytest.raises(TypeError, match="firmware_path"):
        manager.start_dfu(5, None)


def test_start_dfu_needs_a_running_loop():
    manager = tolvo_sdk.DfuManager("id", tolvo_sdk.DfuConfig())
    with pytest.raises(RuntimeError):
        manager.start_dfu("/nonexistent", None)


def test_mock_dfu_state_is_fixed():
    assert tolvo_sdk.get_mock_dfu_state() == {"firmware_size": 0, "received_size": 0, "state": "Unknown"}


# --- Headsets in Python behind the callback transport

class OtaHeadset(FakeHeadset):
    """Answers OTA requests as a headset would, with a twist per scenario:
    "plain" answers everything, "refuse_start" refuses the first start (Busy),
    "refuse_always" every start, "abort_midway" aborts once half the image arrived,
    "ask_again" asks for offset 0 once more after the first window (again 900 ms later),
    "silent" goes quiet after the start."""

    def __init__(self, sdk, device_id, scenario):
        self.scenario = scenario
        self.size = 0
        self.image = bytearray()
        self.starts = 0
        self.asked_again = False
        self.data_offsets = []
        super().__init__(sdk, device_id, mode="inline")

    def _ota(self, request, state, offset, result=1, err_code=0):
        return reply_frame(msg_id=request.msg_id, err_code=err_code,
                           ota_resp={"state": state, "offset": offset, "result": result})

    def _reply(self, request):
        if not request.HasField("ota_req"):
            return reply_frame(msg_id=request.msg_id)
        ota = request.ota_req
        if ota.HasField("ota_data"):
            return self._data(request, ota.ota_data)
        if ota.cmd == 1:
            self.starts += 1
            if self.scenario == "refuse_always" or (self.scenario == "refuse_start" and self.starts == 1):
                return reply_frame(msg_id=request.msg_id, err_code=4)
            self.size = ota.file_size
            self.image = bytearray(ota.file_size)
            return self._ota(request, 1, 0)
        if ota.cmd == 2:
            return self._ota(request, 4, self.size)
        return reply_frame(msg_id=request.msg_id)

    def _data(self, request, data):
        self.data_offsets.append(data.offset)
        self.image[data.offset:data.offset + len(data.data)] = data.data
        received = data.offset + len(data.data)
        if self.scenario == "silent":
            return reply_frame(msg_id=request.msg_id)
        if self.scenario == "abort_midway" and received * 2 >= self.size:
            return self._ota(request, 5, received, result=9)
        if self.scenario == "ask_again" and not self.asked_again and received >= 4096:
            self.asked_again = True
            later = self._ota(request, 1, 0)
            threading.Timer(0.9, self.sdk.feed_received_data, (self.device_id, later)).start()
            return self._ota(request, 1, 0)
        return self._ota(request, 2 if received >= self.size else 1, min(received, self.size))


SCENARIOS = [
    ("plain", None),
    ("refuse_start", None),
    ("ask_again", None),
    ("refuse_always", "DFU failed: Device error: Device rejected OTA_START after retry: Busy"),
    ("abort_midway", "DFU failed: Device error: Device aborted OTA. Result: ErrAbortPairing"),
    ("silent", "DFU failed: Timeout waiting for device response"),
]


@hooks.needed
def test_updates_against_python_headsets(tmp_path, caplog):
    """Every scenario at once, each on its own device: the fixed pauses of a run are long."""
    image = os.urandom(9000)
    path = tmp_path / "firmware.bin"
    path.write_bytes(image)
    ids = [f"dfu-headset-{next(_ids)}" for _ in SCENARIOS]
    headsets = [OtaHeadset(tolvo_sdk, ident, scenario) for ident, (scenario, _) in zip(ids, SCENARIOS)]
    config = tolvo_sdk.DfuConfig(segment_delay_ms=0, response_timeout_ms=1500)

    async def run(ident):
        try:
            await tolvo_sdk.DfuManager(ident, config).start_dfu(str(path), None)
            return None
        except RuntimeError as error:
            return str(error)

    async def all_runs():
        return await asyncio.gather(*(run(ident) for ident in ids))

    try:
        outcomes = asyncio.run(asyncio.wait_for(all_runs(), 60))
    finally:
        for headset in headsets:
            headset.close()
        device_frames.remove_quietly(tolvo_sdk, *ids)

    for (scenario, expected), outcome, headset in zip(SCENARIOS, outcomes, headsets):
        assert outcome == expected, scenario
        if expected is None:
            assert bytes(headset.image) == image, scenario
    ask_again = headsets[2]
    # The immediate second ask for offset 0 is skipped; the one 900 ms later is served only if
    # the upload has not finished by then, which depends on the machine's speed.
    assert ask_again.data_offsets.count(0) in (1, 2)
    warnings = [r.getMessage() for r in caplog.records if r.name == MANAGER_LOGGER]
    assert "⚠️ OTA_START rejected (errCode=Busy). Sending OTA_ABORT and retrying..." in warnings


# Paths that are refused before anything is read: each run answers the OTA abort, loads, and
# fails at once, whatever the path names.
IMAGE_LIMIT = 0xFFFF_FFFF


@pytest.mark.timeout(15)
@pytest.mark.parametrize("make_path, reason", refused_paths.table(IMAGE_LIMIT))
def test_a_firmware_path_that_cannot_be_read_fails_the_update(make_path, reason, tmp_path, device_id):
    # An image past the limit is readable, but no firmware.
    kind = "Invalid firmware" if "larger than" in reason else "Failed to read file"
    headset = FakeHeadset(tolvo_sdk, device_id)
    path = str(make_path(tmp_path))

    async def update():
        await tolvo_sdk.DfuManager(device_id, tolvo_sdk.DfuConfig()).start_dfu(path, None)

    try:
        with pytest.raises(RuntimeError) as raised:
            asyncio.run(update())
    finally:
        headset.close()
    assert str(raised.value) == f"DFU failed: {kind}: {reason}"
    assert not [r for r in headset.requests if r.HasField("ota_req") and r.ota_req.cmd == 1]


# --- The mock transports, in fresh interpreters

MOCK_DFU_RUN = """
    import asyncio, logging, os, tempfile
    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append((record.name, record.getMessage()))
    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.DEBUG)
    import tolvo_sdk

    image = os.urandom(12000)
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(image)
    tolvo_sdk.setup_mock_dfu_transport()
    reports = []
    def progress(p):
        reports.append((str(p.state), p.stats.uploaded_bytes, p.stats.file_size, p.stats.chunks_sent,
                        p.stats.total_chunks, p.message, p.stats.md5_hash,
                        [getattr(p.state, n) for n in ("is_loading_file", "is_uploading", "is_completed")],
                        p.state is p.state, p.stats is p.stats, p.stats.percentage(), repr(p),
                        p.stats.speed_bps(), p.stats.eta_secs(), p.stats.elapsed_secs(), repr(p.stats)))
        if len(reports) == 2:
            raise ValueError("refused by the application")
    async def main():
        return await tolvo_sdk.DfuManager("AA:BB:CC:00:00:01", tolvo_sdk.DfuConfig(segment_delay_ms=1)).start_dfu(
            f.name, progress)
    result = asyncio.run(main())
    print(repr(result))
    for r in reports:
        print(r)
    import hashlib
    print("MD5", hashlib.md5(image).hexdigest())
    for name, message in records:
        if name in ("tolvo_sdk.python.dfu", "tolvo_sdk.testing.mock_transport", "tolvo_sdk.python.testing") \
                and "Mock OTA: received" not in message and "progress" not in message[:20]:
            print("LOG", name, message)
    print(tolvo_sdk.get_mock_dfu_state())
"""


def test_complete_update_against_the_mock_dfu_transport(run_fresh):
    done = run_fresh(MOCK_DFU_RUN, timeout=90)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "None"
    reports = [eval(line) for line in lines[1:] if line.startswith("(")]  # noqa: S307 - our own output
    md5 = next(line for line in lines if line.startswith("MD5 ")).split()[1]

    states = [r[0] for r in reports]
    order = ["Loading File", "Calculating Checksums", "Starting", "Uploading", "Verifying", "Rebooting",
             "Completed"]
    assert [s for i, s in enumerate(states) if i == 0 or states[i - 1] != s] == order
    uploading = [r for r in reports if r[0] == "Uploading"]
    assert [r[1] for r in uploading] == sorted(r[1] for r in uploading)
    last = reports[-1]
    assert last[1] == last[2] == 12000
    assert last[4] == (1024 + 12000 - 1) // 1024
    assert last[5] == "Firmware update completed successfully"
    assert last[6] == md5
    assert reports[0][7] == [True, False, False] and last[7] == [False, False, True]
    assert not any(r[8] or r[9] for r in reports)  # a new object on each access
    for r in reports:
        assert r[10] == (r[1] / r[2] * 100 if r[2] else 0.0)
        assert r[11] == f"DfuProgress(state={r[0]}, stats={r[15]}, message='{r[5]}')"
        assert r[15] == (f"DfuStats(file_size={r[2]}, uploaded_bytes={r[1]}, chunks_sent={r[3]}/{r[4]}, "
                         f"percentage={r[10]:.1f}%)")
        assert r[12] >= 0.0 and r[13] >= 0.0 and r[14] >= 0.0
    assert reports[0][12] == 0.0 and reports[0][13] == 0.0  # nothing uploaded yet
    assert last[13] == 0.0 and last[12] > 0.0  # nothing left, something moved
    # Each whole percent reaches the callback once at most.
    percents = [(r[0], round(r[1] * 100 / r[2]) if r[2] else 0) for r in reports]
    assert len(percents) == len(set(percents))

    logs = [line[4:] for line in lines if line.startswith("LOG ")]
    assert "tolvo_sdk.python.testing Setting up mock DFU transport..." in logs
    assert "tolvo_sdk.python.testing ✓ Mock DFU transport installed" in logs
    assert "tolvo_sdk.testing.mock_transport Mock OTA: verification successful" in logs
    assert ("tolvo_sdk.python.dfu Progress callback error: ValueError: refused by the application") in logs
    assert lines[-1] == "{'firmware_size': 0, 'received_size': 0, 'state': 'Unknown'}"


MOCK_TRANSPORT_RUNS = """
    import asyncio, os, tempfile, threading
    import tolvo_sdk

    tmp = tempfile.mkdtemp()
    def file_with(name, content):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(content)
        return path
    image = file_with("image.bin", os.urandom(30000))
    tolvo_sdk.setup_mock_transport()
    config = tolvo_sdk.DfuConfig(segment_delay_ms=5, response_timeout_ms=1000)

    async def outcome(manager, path, callback=None):
        try:
            return repr(await manager.start_dfu(path, callback))
        except RuntimeError as error:
            return "RuntimeError: " + str(error)

    async def main():
        # A complete update, and a second start for the same device while it runs.
        first = tolvo_sdk.DfuManager("DF:00:00:00:00:01", config)
        running = asyncio.ensure_future(outcome(first, image))
        await asyncio.sleep(0.1)
        print(await outcome(tolvo_sdk.DfuManager("DF:00:00:00:00:01", config), image))
        print(await outcome(first, image))
        print(await running)

        # An abort once the upload is under way.
        manager = tolvo_sdk.DfuManager("DF:00:00:00:00:02", config)
        seen = []
        def abort_when_uploading(p):
            seen.append(str(p.state))
            if p.state.is_uploading and p.stats.uploaded_bytes > 0:
                manager.abort_dfu()
        print(await outcome(manager, image, abort_when_uploading))
        print("Verifying" in seen)

        # Bad files.
        bad = tolvo_sdk.DfuManager("DF:00:00:00:00:03", config)
        print(await outcome(bad, os.path.join(tmp, "missing.bin")))
        print(await outcome(bad, tmp))
        print(await outcome(bad, file_with("empty.bin", b"")))
        print(await outcome(bad, image + "\\0.bin"))
        print(await outcome(tolvo_sdk.DfuManager("DF:00:00:00:00:04", tolvo_sdk.DfuConfig(segment_size=0)), image))

    asyncio.run(main())
"""


def test_updates_against_the_mock_command_transport(run_fresh):
    done = run_fresh(MOCK_TRANSPORT_RUNS, timeout=90)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == ("RuntimeError: DFU failed: Other error: a firmware update is already running for "
                        "device DF:00:00:00:00:01")
    assert lines[1] == lines[0]
    assert lines[2] == "None"
    assert lines[3] == "RuntimeError: DFU failed: DFU aborted by user"
    assert lines[4] == "False"
    assert lines[5].startswith("RuntimeError: DFU failed: File not found: ")
    assert lines[5].endswith("missing.bin: No such file or directory (os error 2)")
    assert lines[6] == "RuntimeError: DFU failed: Failed to read file: Is a directory (os error 21)"
    assert lines[7] == "RuntimeError: DFU failed: Invalid firmware: File is empty"
    assert lines[8].startswith("RuntimeError: DFU failed: File not found: ")
    assert lines[8].endswith(": the path contains a NUL byte")
    assert lines[9].startswith("RuntimeError: DFU failed: Invalid firmware: ")
