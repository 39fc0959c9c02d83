"""The BLE central end to end on the BlueZ stand-in, and on a computer without BlueZ.

Each session runs in a fresh interpreter (the central adapter cannot be reset) whose system
bus is the stand-in's; the stand-in's processes are stopped after every test."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from bluez_standin import HEADSET, Standin

HERE = Path(__file__).resolve().parent
SESSION_TIMEOUT_S = 60

PRELUDE = """
import asyncio, json, logging, os, sys, threading
import tolvo_sdk as t
from bluez_standin import control_of, HEADSET

class Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []
    def emit(self, record):
        self.lines.append([record.name, record.levelname, record.getMessage()])
    def messages(self, name, level=None):
        return [m for n, l, m in self.lines if n == name and (level is None or l == level)]

records = Records()
logging.getLogger().addHandler(records)
logging.getLogger().setLevel(logging.DEBUG)
control = control_of(os.environ.get("DBUS_SYSTEM_BUS_ADDRESS", "")) if os.environ.get("STANDIN") else None
events = []
_lock = threading.Lock()

def note(*values):
    with _lock:
        events.append([str(v) for v in values])

def noted(kind):
    with _lock:
        return [e[1:] for e in events if e[0] == kind]

async def until(condition, timeout=10):
    deadline = asyncio.get_running_loop().time() + timeout
    while not condition():
        if asyncio.get_running_loop().time() > deadline:
            raise AssertionError("condition not met in time")
        await asyncio.sleep(0.01)

async def error_of(awaitable):
    try:
        await awaitable
    except RuntimeError as e:
        return str(e)
    return None

def report(**values):
    print("RESULT " + json.dumps(values, default=str))
"""


def run_session(body, module_path, address, standin=True, timeout=SESSION_TIMEOUT_S, env=None):
    code = PRELUDE + "\nasync def main():\n" + textwrap.indent(textwrap.dedent(body), "    ") + "\nasyncio.run(main())\n"
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address,
               PYTHONPATH=os.pathsep.join([str(module_path), str(HERE)]), **(env or {}))
    if standin:
        env["STANDIN"] = "1"
    process = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)
    assert process.returncode == 0, process.stderr[-4000:]
    results = [line for line in process.stdout.splitlines() if line.startswith("RESULT ")]
    assert results, process.stderr[-4000:]
    return json.loads(results[-1][len("RESULT "):])


@pytest.fixture
def session(standin, module_path):
    return lambda body, **kw: run_session(body, module_path, standin.address, **kw)


# Indented as the session bodies are, which follow it.
CONNECT = """
        t.set_connection_state_callback(lambda d, s: note("state", d, str(s).split(".")[-1]))
        t.set_battery_level_callback(lambda d, level: note("battery", d, level))
        await t.initialize_central_adapter()
"""


def test_scan_reports_the_headset_with_the_service_filter_and_keeps_reporting_it(session):
    result = session("""
        await t.initialize_central_adapter()
        t.set_device_discovered_callback(lambda r: note("found", r.id, r.name, r.rssi, list(r.service_uuids)))
        await t.start_scan_with_uuids([t.TOLVO_SERVICE_UUID.upper()])
        scanning = t.is_scanning()
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        control.AddHeadset("hci0", "C0:FF:EE:00:00:09", "Other", {"advertise_service": False})
        await until(lambda: noted("found"))
        # Later advertisements without the service still report the device seen before.
        control.Advertise(HEADSET, -70, False)
        control.Advertise("C0:FF:EE:00:00:09", -40, False)
        await until(lambda: any(f[2] == "-70" for f in noted("found")))
        await t.stop_scan()
        report(found=noted("found"), scanning=scanning, after=t.is_scanning())
    """)
    assert result["scanning"] is True and result["after"] is False
    ids = {f[0] for f in result["found"]}
    assert ids == {HEADSET}
    first = result["found"][0]
    assert first[1:3] == ["QV Headset", "-52"]
    assert "'4de5a20c-0001-ae20-bf63-0242ac130002'" in first[3]
    assert result["found"][-1][2] == "-70"


def test_headset_session_connects_runs_commands_streams_eeg_and_disconnects(session, standin):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"eeg_limit": 30})
        connected = await t.connect_ble(HEADSET.lower())
        info = await t.get_device_info(HEADSET)
        setting = await t.set_game_mode(HEADSET, True)
        eeg = []
        t.set_eeg_data_callback(lambda d, data: eeg.append(d))
        streaming = await t.set_eeg_config(HEADSET, True, None)
        await until(lambda: len(eeg) >= 30)
        await t.disconnect_ble(HEADSET)
        await until(lambda: ["C0:FF:EE:00:00:01", "Disconnected"] in noted("state"))
        report(connected=connected, info=info, setting=setting, streaming=streaming, eeg=len(eeg),
               eeg_ids=sorted(set(eeg)), states=noted("state"), battery=noted("battery"),
               name=t.get_device_name(HEADSET),
               device_info=records.messages("qv_ble_core.connect", "INFO"))
    """)
    assert result["connected"] == []  # () travels as a JSON list
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["setting"] is True and result["streaming"] is True
    assert result["eeg"] == 30 and result["eeg_ids"] == [HEADSET]
    assert [s[1] for s in result["states"]] == ["Connecting", "Connected", "Disconnecting", "Disconnected"]
    assert all(s[0] == HEADSET for s in result["states"])
    assert result["battery"] == [[HEADSET, "87"]]
    assert result["name"] == "QV Headset"
    assert ('BLE Device info: BLEDeviceInfo { manufacturer: "Tolvo Labs", model: "QV-1", '
            'serial: "SN-STANDIN-0001", hardware: "rev B", firmware: "1.4.2" }') in result["device_info"]
    kinds = {kind for kind, _ in standin.writes()}
    assert kinds == {"command"}, "frames go out as write commands"


def test_setup_device_connects_synchronises_and_asks_for_the_device_information(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        outcome = await t.setup_device(HEADSET)
        report(outcome=outcome, texts=records.messages("tolvo_sdk.model.device", "INFO"))
    """)
    assert result["outcome"] == []
    assert "✓ Time sync successful" in result["texts"]
    assert "✓ Device info: SN=SN-STANDIN-0001" in result["texts"]
    assert result["texts"][-1] == f"Device setup completed for {HEADSET}"


def test_pairing_on_demand_pairs_once_and_repeats_the_subscription(session, standin):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        control.SetFault(HEADSET, "pairing_required", True)
        await t.connect_ble(HEADSET)
        report(pairing=records.messages("ble_platform.pairing"), states=noted("state"),
               info=await t.get_device_info(HEADSET))
    """)
    assert result["pairing"] == ["Device is not paired. Initiating pairing...",
                                 "Pairing completed with status: Paired (0)"]
    assert [s[1] for s in result["states"]] == ["Connecting", "Connected"]
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}
    assert standin.state()["pair_calls"] == 1


def test_failed_pairing_fails_the_connection_with_the_first_error(session, standin):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        control.SetFault(HEADSET, "pairing_required", True)
        control.SetFault(HEADSET, "pair_fails", True)
        error = await error_of(t.connect_ble(HEADSET))
        report(error=error, warn=records.messages("ble_platform.pairing", "WARNING"), states=noted("state"))
    """)
    assert result["error"] == "org.bluez.Error.Failed: Operation failed with ATT error: 0x05"
    assert result["warn"] == ["Auto-pairing failed during subscribe: Pairing failed: AuthenticationFailure (9)"]
    assert [s[1] for s in result["states"]] == ["Connecting", "Disconnected"]
    assert standin.state()["pair_calls"] == 1


@pytest.mark.parametrize("fault", ["drop_after_subscribe", "drop_while_settling"])
def test_a_link_lost_while_connecting_fails_the_connection(session, fault):
    result = session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{}})
        control.SetFault(HEADSET, "{fault}", True)
        error = await error_of(t.connect_ble(HEADSET))
        report(error=error, states=noted("state"))
    """)
    assert result["error"] == "Device is not connected"
    assert "Connected" not in [s[1] for s in result["states"]]
    assert result["states"][-1][1] == "Disconnected"


def test_a_connect_bluez_never_answers_fails_in_time_is_called_off_and_a_later_connect_works(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        control.SetFault(HEADSET, "connect_hangs", True)
        loop = asyncio.get_running_loop()
        started = loop.time()
        error = await error_of(asyncio.wait_for(t.connect_ble(HEADSET), 30))
        seconds = loop.time() - started
        # The attempt is called off on the bus before the failure comes back; the stand-in
        # hears of it on a connection of its own.
        await until(lambda: control.State(HEADSET)["cancelled_connects"] == 1)
        called_off = {k: int(v) for k, v in control.State(HEADSET).items()}
        failed_states = noted("state")
        control.SetFault(HEADSET, "connect_hangs", False)
        again = await t.connect_ble(HEADSET)
        report(error=error, seconds=seconds, called_off=called_off, failed_states=failed_states,
               again=again, info=await t.get_device_info(HEADSET), states=noted("state"),
               failures=records.messages("tolvo_sdk.ble.lib", "ERROR"))
    """)
    assert result["error"] == "Connect timed out: BlueZ gave no answer within 8 s"
    assert 8 <= result["seconds"] < 10
    assert result["failures"] == ["Failed to connect to peripheral: " + result["error"]]
    called_off = result["called_off"]
    assert (called_off["disconnect_calls"], called_off["held_connects"], called_off["connected"]) == (1, 0, 0)
    assert [s[1] for s in result["failed_states"]] == ["Connecting", "Disconnected"]
    assert result["again"] == []
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}
    assert [s[1] for s in result["states"]] == ["Connecting", "Disconnected", "Connecting", "Connected"]


@pytest.mark.parametrize("skipped", [[], [5], [3, 4, 40]])
def test_loss_statistics_over_the_headset_stream_count_the_packets_it_lost(session, skipped):
    packets = 60
    options = {"eeg_limit": packets, "eeg_burst": 5}
    if skipped:
        options["eeg_skip"] = skipped
    result = session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {options!r})
        await t.connect_ble(HEADSET)
        seqs = []
        t.set_eeg_data_callback(lambda d, e: seqs.append(e.seq_num))
        await t.set_eeg_config(HEADSET, True, None)
        await until(lambda: len(seqs) >= {packets - len(skipped)})
        report(seqs=seqs, stats=t.get_eeg_loss_stats(HEADSET))
    """)
    assert result["seqs"] == [32 * n for n in range(packets) if n not in skipped]
    lost = len(skipped)
    assert result["stats"] == {"total_received": packets - lost, "total_lost": lost,
                               "loss_rate": pytest.approx(100 * lost / packets)}


def test_services_that_never_resolve_fall_back_to_the_cache_after_five_seconds(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        control.SetFault(HEADSET, "never_resolve", True)
        loop = asyncio.get_running_loop()
        started = loop.time()
        await t.connect_ble(HEADSET)
        report(seconds=loop.time() - started, warn=records.messages("ble_platform.peripheral", "WARNING"),
               info=await t.get_device_info(HEADSET))
    """)
    assert result["warn"] == ["Uncached characteristic discovery timed out, falling back to cached mode"]
    assert result["seconds"] >= 5
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}


def test_lost_link_is_reported_and_ends_the_stream_and_a_reconnect_subscribes_again(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"eeg_limit": 1000000})
        await t.connect_ble(HEADSET)
        eeg = []
        t.set_eeg_data_callback(lambda d, data: eeg.append(d))
        await t.set_eeg_config(HEADSET, True, None)
        await until(lambda: len(eeg) >= 5)
        control.DropLink(HEADSET)
        await until(lambda: ["C0:FF:EE:00:00:01", "Disconnected"] in noted("state"))
        lost = await t.get_device_info(HEADSET)
        await t.connect_ble(HEADSET)
        again = await t.get_device_info(HEADSET)
        # A second connection to a connected headset adds no second stream.
        await t.connect_ble(HEADSET)
        before = len(records.messages("tolvo_sdk.proto.request_response_handler"))
        once = await t.get_device_info(HEADSET)
        replies = [m for m in records.messages("tolvo_sdk.proto.request_response_handler")[before:]
                   if "no waiter" in m]
        report(states=noted("state"), lost=lost, again=again, once=once, doubled=replies)
    """)
    states = [s[1] for s in result["states"]]
    assert states[:3] == ["Connecting", "Connected", "Disconnected"]
    assert result["lost"] is None
    assert result["again"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["once"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["doubled"] == [], "a reply arrived twice"


@pytest.mark.parametrize("going", [
    pytest.param("control.Crash()", id="bluez-stops"),
    # Killed, the bus says nothing more: the connection just breaks.
    pytest.param("os.kill(int(os.environ['STANDIN_BUS_PID']), 9)", id="bus-breaks"),
])
def test_bluez_going_away_reports_the_link_lost(session, standin, going):
    result = session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{}})
        await t.connect_ble(HEADSET)
        {going}
        await until(lambda: ["C0:FF:EE:00:00:01", "Disconnected"] in noted("state"))
        await asyncio.sleep(0.2)
        report(states=noted("state"), errors=[m for n, l, m in records.lines if l == "ERROR"])
    """, env={"STANDIN_BUS_PID": str(standin.daemon.pid)})
    assert [s[1] for s in result["states"]] == ["Connecting", "Connected", "Disconnected"]
    assert result["errors"] == []


# The undefined-behaviour sanitizer takes a descriptor to check a pointer of a type new to it,
# and reports the pointer as bad when it gets none.
@pytest.mark.skipif("ubsan" in os.environ.get("LD_PRELOAD", ""), reason="needs free descriptors of its own")
def test_calls_in_flight_when_the_bus_fails_fail_with_it(session):
    # Out of descriptors, the process cannot take the socket that AcquireNotify's reply
    # carries: reading the bus fails while the connection stays up.
    result = session(CONNECT + """
        import resource
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + 64, hard))
        hoard = []
        try:
            while True:
                hoard.append(os.open("/dev/null", os.O_RDONLY))
        except OSError:
            pass
        # Longer than the bus's own time-out for a call.
        error = await error_of(asyncio.wait_for(t.connect_ble(HEADSET), 30))
        for fd in hoard:
            os.close(fd)
        later = await asyncio.wait_for(t.disconnect_ble(HEADSET), 30)
        report(error=error, later=later, states=noted("state"),
               warn=records.messages("ble_platform.bluez.bus", "WARNING"))
    """)
    assert len(result["warn"]) == 1 and result["warn"][0].startswith("The system bus connection broke: ")
    assert result["error"] == "The system bus connection broke"
    assert result["later"] == [], "a call made after the break completes"
    assert "Connected" not in [s[1] for s in result["states"]]


# Indented as the session bodies are.
EEG_RECORD = """
        def eeg_into(kept):
            return lambda d, e: kept.append((d, e.seq_num, e.timestamp_ms, list(e.eeg_voltages)))

        def descriptors():
            return len(os.listdir("/proc/self/fd"))
"""
ACQUIRED_PATH = "/org/bluez/hci0/dev_C0_FF_EE_00_00_01/service0010/char0013"


@pytest.mark.parametrize("options, fault, acquired, fallback", [
    ({}, None, True, []),
    # A notify characteristic without AcquireNotify: PropertiesChanged from the start.
    ({"acquire_notify": False}, None, False, []),
    ({}, "acquire_fails", False, [f"AcquireNotify on {ACQUIRED_PATH} failed, subscribing with StartNotify: "
                                  "org.bluez.Error.NotSupported: Not Supported"]),
])
def test_eeg_stream_arrives_whole_in_order_and_ends_with_the_link_leaving_no_descriptor(
        session, options, fault, acquired, fallback):
    frames = 150
    result = session(CONNECT + EEG_RECORD + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{"eeg_limit": {frames}, "eeg_burst": 10, **{options!r}}})
        if {fault!r}:
            control.SetFault(HEADSET, {fault!r}, True)
        await t.connect_ble(HEADSET)
        ble = []
        t.set_eeg_data_callback(eeg_into(ble))
        await t.set_eeg_config(HEADSET, True, None)
        await until(lambda: len(ble) >= {frames})
        acquired = bool(control.State(HEADSET)["notify_acquired"])
        await t.disconnect_ble(HEADSET)
        await until(lambda: noted("state").count(["C0:FF:EE:00:00:01", "Disconnected"]) == 1)
        # A second connection ends as the first did, with the descriptors it found.
        before = descriptors()
        await t.connect_ble(HEADSET)
        again = await t.get_device_info(HEADSET)
        await t.disconnect_ble(HEADSET)
        await until(lambda: noted("state").count(["C0:FF:EE:00:00:01", "Disconnected"]) == 2)
        await until(lambda: descriptors() == before)
        # The same frames through feed_received_data are the oracle for what arrived.
        from headset_eeg import eeg_packet
        fed = []
        t.set_eeg_data_callback(eeg_into(fed))
        for n in range({frames}):
            t.feed_received_data("FE:ED:00:00:00:01", eeg_packet(t, n))
        await until(lambda: len(fed) >= {frames})
        report(seqs=[e[1] for e in ble], ids=sorted({{e[0] for e in ble}}), again=again,
               same=[e[1:] for e in ble] == [e[1:] for e in fed], acquired=acquired,
               after=bool(control.State(HEADSET)["notify_acquired"]),
               fallback=[m for m in records.messages("ble_platform.bluez.gatt_characteristic1", "DEBUG")
                         if m.startswith("AcquireNotify")],
               errors=[m for n, l, m in records.lines if l == "ERROR"])
    """)
    assert result["seqs"] == [32 * n for n in range(frames)]
    assert result["ids"] == [HEADSET]
    assert result["same"] is True
    assert result["again"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["acquired"] is acquired and result["after"] is False
    assert result["fallback"] == fallback * 2, "each connection subscribes"
    assert result["errors"] == []


def test_a_notification_socket_closed_by_the_headset_ends_its_session_and_reconnecting_acquires_again(session):
    result = session(CONNECT + EEG_RECORD + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        await t.connect_ble(HEADSET)
        await t.get_device_info(HEADSET)
        connected = descriptors()
        control.CloseNotifySocket(HEADSET)

        def closed_records():
            return [m for m in records.messages("ble_platform.bluez.gatt_characteristic1", "DEBUG")
                    if "was closed" in m]

        # The descriptor goes before the record reaches logging: wait for both.
        await until(lambda: descriptors() == connected - 1 and closed_records())
        closed = closed_records()
        # Connecting again while the link stays up takes a new socket into the same stream.
        await t.connect_ble(HEADSET)
        again = (descriptors() - connected, bool(control.State(HEADSET)["notify_acquired"]))
        replies = len(records.messages("tolvo_sdk.proto.request_response_handler"))
        info = await t.get_device_info(HEADSET)
        doubled = [m for m in records.messages("tolvo_sdk.proto.request_response_handler")[replies:]
                   if "no waiter" in m]
        await t.disconnect_ble(HEADSET)
        await until(lambda: ["C0:FF:EE:00:00:01", "Disconnected"] in noted("state"))
        await until(lambda: descriptors() == connected - 1)
        report(closed=closed, again=again, info=info, doubled=doubled,
               errors=[m for n, l, m in records.lines if l == "ERROR"])
    """)
    assert result["closed"] == [f"The notification socket of {ACQUIRED_PATH} was closed"]
    assert result["again"] == [0, True], "the new socket in the place of the old"
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["doubled"] == []
    assert result["errors"] == []


def test_a_listener_slower_than_the_headset_holds_the_socket_back_and_loses_nothing(session):
    # The session logs every record through Python, which makes its listener the slower side.
    frames = 4000
    result = session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{"eeg_limit": {frames}, "eeg_period_ms": 1,
                                                          "eeg_burst": 500, "eeg_prebuilt": True}})
        await t.connect_ble(HEADSET)
        seqs = []
        t.set_eeg_data_callback(lambda d, e: seqs.append(e.seq_num))
        await t.set_eeg_config(HEADSET, True, None)
        await until(lambda: len(seqs) >= {frames} or control.State(HEADSET)["eeg_sent"] == {frames}, timeout=40)
        try:
            await until(lambda: len(seqs) >= {frames}, timeout=5)
        except AssertionError:
            pass  # what did arrive is reported
        report(seqs=seqs, troubles=[m for n, l, m in records.lines if l in ("WARNING", "ERROR")])
    """)
    assert result["troubles"] == []
    assert result["seqs"] == [32 * n for n in range(frames)]


def test_two_connections_at_once_share_one_notification_socket(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {})
        outcomes = await asyncio.gather(t.connect_ble(HEADSET), t.connect_ble(HEADSET), return_exceptions=True)
        replies = len(records.messages("tolvo_sdk.proto.request_response_handler"))
        info = await t.get_device_info(HEADSET)
        doubled = [m for m in records.messages("tolvo_sdk.proto.request_response_handler")[replies:]
                   if "no waiter" in m]
        report(outcomes=[repr(o) for o in outcomes], info=info, doubled=doubled,
               acquired=bool(control.State(HEADSET)["notify_acquired"]))
    """)
    assert result["outcomes"] == ["()", "()"]
    assert result["info"] == {"serial_number": "SN-STANDIN-0001"}
    assert result["doubled"] == [] and result["acquired"] is True


def test_adapter_power_changes_reach_the_adapter_state_callback(session):
    result = session("""
        t.set_adapter_state_callback(lambda s: note("adapter", str(s).split(".")[-1]))
        await t.initialize_central_adapter()
        # A second initialisation keeps the one listener: each event is reported once.
        await t.initialize_central_adapter()
        await asyncio.sleep(0.2)
        control.SetPowered("hci0", False)
        control.SetPowered("hci0", True)
        await until(lambda: len(noted("adapter")) >= 2)
        await asyncio.sleep(0.3)
        report(adapter=noted("adapter"))
    """)
    assert result["adapter"] == [["PoweredOff"], ["PoweredOn"]]


def test_battery_level_from_bluez_battery_interface_and_its_changes(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"battery": "battery1", "battery_level": 64})
        await t.connect_ble(HEADSET)
        control.SetBatteryLevel(HEADSET, 200)
        await until(lambda: len(noted("battery")) >= 2)
        report(battery=noted("battery"))
    """)
    # The level read at connection is checked against 100; a notified one is reported as is.
    assert result["battery"] == [[HEADSET, "64"], [HEADSET, "200"]]


def test_battery_notifications_from_the_gatt_characteristic(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"battery_level": 101})
        await t.connect_ble(HEADSET)
        control.SetBatteryLevel(HEADSET, 100)
        await until(lambda: noted("battery"))
        report(battery=noted("battery"), read=records.messages("qv_ble_core.connect", "INFO"))
    """)
    assert "Read battery level: 101" in result["read"]
    assert result["battery"] == [[HEADSET, "100"]]


@pytest.mark.parametrize("with_response, kind", [(True, "command"), (False, "request")])
def test_ble_write_value_chooses_the_write_type_from_its_flag(session, standin, with_response, kind):
    session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{"tx_flags": ["{'write-without-response' if with_response else 'write'}"]}})
        await t.connect_ble(HEADSET)
        report(result=await t.ble_write_value(HEADSET, [1, 2], {with_response}))
    """)
    assert standin.writes() == [(kind, bytes([1, 2]))]


def test_ble_write_value_without_a_fitting_characteristic_logs_and_writes_nothing(session, standin):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"tx_flags": ["write"]})
        await t.connect_ble(HEADSET)
        outcome = await t.ble_write_value(HEADSET, b"ab", True)
        report(outcome=outcome, errors=records.messages("qv_ble_core.write", "ERROR"))
    """)
    assert result["outcome"] == []
    assert result["errors"] == ["Write value process failed: Write characteristic not found for peripheral: "
                                f"PeripheralId({HEADSET})"]
    assert standin.writes() == []


def test_writes_are_chunked_by_the_mtu(session, standin):
    frame = list(range(256)) * 4 + list(range(176))  # 1,200 bytes
    session(CONNECT + f"""
        control.AddHeadset("hci0", HEADSET, "QV Headset", {{"parse_frames": False}})
        await t.connect_ble(HEADSET)
        await t.ble_write_value(HEADSET, {frame}, True)
        t.set_mtu(23)
        await t.ble_write_value(HEADSET, {frame}, True)
        report(done=True)
    """)
    sizes = [len(value) for _, value in standin.writes()]
    assert sizes == [514, 514, 172] + [20] * 60
    assert b"".join(value for _, value in standin.writes()) == bytes(frame) * 2


def test_a_headset_without_a_notify_characteristic_fails_to_connect(session):
    result = session(CONNECT + """
        control.AddHeadset("hci0", HEADSET, "QV Headset", {"no_notify": True})
        error = await error_of(t.connect_ble(HEADSET))
        report(error=error, states=noted("state"))
    """)
    assert result["error"] == "Notify characteristic not found"
    assert [s[1] for s in result["states"]] == ["Connecting", "Disconnected"]


def test_scan_twice_fails_and_stop_without_scan_succeeds(session):
    result = session("""
        await t.initialize_central_adapter()
        stopped = await t.stop_scan()
        await t.start_scan_with_uuids(["not a uuid"])
        second = await error_of(t.start_scan_with_uuids([]))
        report(stopped=stopped, second=second, scanning=t.is_scanning())
    """)
    assert result == {"stopped": [], "second": "Scan already running.", "scanning": True}


@pytest.mark.parametrize("address", ["unix:path=/nonexistent/system_bus_socket", None])
def test_without_bluez_every_function_behaves_as_without_an_adapter(module_path, tmp_path, address):
    body = """
        out = {}
        for name, call in [("init", t.initialize_central_adapter()), ("scan", t.start_scan_with_uuids([])),
                           ("connect", t.connect_ble(HEADSET)), ("setup", t.setup_device(HEADSET))]:
            try:
                out[name] = await call
            except RuntimeError as e:
                out[name] = "RuntimeError: " + str(e)
        out["stop"] = await t.stop_scan()
        out["disconnect"] = await t.disconnect_ble(HEADSET)
        out["write"] = await t.ble_write_value(HEADSET, b"x", True)
        out["scanning"] = t.is_scanning()
        out["warn"] = [m for n, l, m in records.lines if l == "WARNING" and n.startswith("ble_platform")]
        report(**out)
    """
    if address is None:
        # A bus without org.bluez.
        bus = Standin.__new__(Standin)
        folder = tmp_path
        from bluez_standin import CONFIG
        socket = folder / "bus"
        (folder / "c.conf").write_text(CONFIG.format(socket=socket))
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={folder / 'c.conf'}", "--nofork", "--nopidfile"])
        try:
            bus.daemon, bus.bluez = daemon, None
            bus._wait_for(lambda: socket.exists(), "the bus socket")
            result = run_session(body, module_path, f"unix:path={socket}", standin=False)
        finally:
            daemon.terminate()
            daemon.wait(5)
    else:
        result = run_session(body, module_path, address, standin=False)
    assert result["init"] == "RuntimeError: No Bluetooth adapters found."
    assert result["scan"] == "RuntimeError: No central adapter available."
    assert result["connect"] == "RuntimeError: No central adapter available."
    assert result["setup"] == "RuntimeError: No central adapter available."
    assert result["stop"] == [] and result["disconnect"] == [] and result["write"] == []
    assert result["scanning"] is False
    assert len(result["warn"]) == 1 and result["warn"][0].startswith("Bluetooth is not reachable: ")


@pytest.mark.parametrize("call, error, text", [
    (lambda t: t.start_scan_with_uuids(t.TOLVO_SERVICE_UUID), TypeError, "Can't extract `str` to `Vec`"),
    (lambda t: t.start_scan_with_uuids([1]), TypeError, None),
    (lambda t: t.connect_ble(1), TypeError, None),
    (lambda t: t.disconnect_ble(b"AA"), TypeError, None),
    (lambda t: t.ble_write_value(HEADSET, "ab", True), TypeError, "Can't extract `str` to `Vec`"),
    (lambda t: t.ble_write_value(HEADSET, [256], True), (OverflowError, ValueError, TypeError), None),
    (lambda t: t.ble_write_value(HEADSET, b"ab", 1), TypeError, None),
    (lambda t: t.set_mtu(-1), OverflowError, None),
    (lambda t: t.set_mtu("23"), TypeError, None),
    (lambda t: t.is_scanning(1), TypeError, None),
])
def test_arguments_are_refused_at_the_call(call, error, text):
    import asyncio
    import tolvo_sdk

    async def attempt():
        with pytest.raises(error) as raised:
            call(tolvo_sdk)
        if text:
            assert str(raised.value).endswith(": " + text)

    asyncio.run(attempt())


def test_text_signatures():
    import tolvo_sdk
    signatures = {name: getattr(tolvo_sdk, name).__text_signature__ for name in [
        "initialize_central_adapter", "start_scan_with_uuids", "stop_scan", "is_scanning", "connect_ble",
        "disconnect_ble", "ble_write_value", "set_mtu"]}
    assert signatures == {
        "initialize_central_adapter": "()", "start_scan_with_uuids": "(service_uuids)", "stop_scan": "()",
        "is_scanning": "()", "connect_ble": "(device_id)", "disconnect_ble": "(device_id)",
        "ble_write_value": "(device_id, data, with_response)", "set_mtu": "(mtu)"}
