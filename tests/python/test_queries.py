"""Device queries, time synchronisation, the OTA abort and the device set-up, end to end
through a fake headset: each reply member as the Python value its query gives (types and
key order included), the cases that give None, and every command of the module against
the mock transport."""

import asyncio
import inspect
import itertools
import logging
import time

import pytest
import tolvo_sdk

from fake_headset import FakeHeadset
from query_helpers import COMMAND_TIMEOUT_S, WAIT_S, ask, member_names, shape

_ids = itertools.count()


@pytest.fixture
def device_id():
    ident = f"queries-{next(_ids)}"
    yield ident
    tolvo_sdk.destroy_callback_transport(ident)


U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1

# (query, reply members, err_code, result); the query's request flag has the query's name.
CONVERSIONS = {
    "device info": ("get_device_info", {"device_info": {"serial_number": "SN123456789",
                                                        "eeg_electrode_topology": 3}}, 0,
                    {"serial_number": "SN123456789"}),
    "device info without serial": ("get_device_info", {"device_info": {}}, 0, {"serial_number": ""}),
    "software version stays bytes": ("get_software_version", {"software_version": {"version": b"v1.\xff"}}, 0,
                                     {"version": b"v1.\xff"}),
    "product id 0": ("get_product_id", {"product_id": {"product_id": 0}}, 0, 0),
    "product id max": ("get_product_id", {"product_id": {"product_id": U32_MAX}}, 6, U32_MAX),
    "color id": ("get_color_id", {"color_id": {"color_id": b"\x01\x02"}}, 0, b"\x01\x02"),
    "color id empty": ("get_color_id", {"color_id": {}}, 0, b""),
    "runtime info": ("get_runtime_info", {"runtime_info": {"boot_time": U64_MAX, "uptime_ms": 3600000}}, 0,
                     {"boot_time": U64_MAX, "uptime_ms": 3600000}),
    "battery event": ("get_battery_event", {"battery_event": {"battery": U32_MAX}}, 0, {"battery": U32_MAX}),
    "headset status": ("get_headset_status",
                       {"headset_status": {"battery": 80, "anc_mode": 2, "anc_level": 3, "eq_mode": U32_MAX,
                                           "game_mode": True, "key": {"single_tap": 1}, "prompt_language": 4,
                                           "ring": True}}, 3,
                       {"battery": 80, "anc_mode": 2, "anc_level": 3, "eq_mode": U32_MAX, "game_mode": True,
                        "hires_audio": False, "prompt_language": 4}),
    "sensor config, all parts": ("get_sensor_config",
                                 {"sensor_config": {"eeg_config": {"eeg_subscription": True, "sample_rate": 256,
                                                                   "filter": 0x05},
                                                    "imu_config": {"gyro_subscription": True, "sample_rate": 400},
                                                    "ppg_config": {"ppg_mode": U32_MAX, "ppg_rate": -2}}}, 0,
                                 {"eeg_config": {"eeg_subscription": True, "filter": 5},
                                  "imu_config": {"acc_subscription": False, "gyro_subscription": True,
                                                 "sample_rate": 400},
                                  "ppg_config": {"ppg_mode": U32_MAX, "ppg_rate": -2}}),
    "sensor config, IMU only": ("get_sensor_config", {"sensor_config": {"imu_config": {"acc_subscription": True}}},
                                0, {"imu_config": {"acc_subscription": True, "gyro_subscription": False,
                                                   "sample_rate": 0}}),
    "sensor config, PPG and EEG": ("get_sensor_config",
                                   {"sensor_config": {"ppg_config": {"ppg_rate": 3}, "eeg_config": {}}}, 0,
                                   {"eeg_config": {"eeg_subscription": False, "filter": 0},
                                    "ppg_config": {"ppg_mode": 0, "ppg_rate": 3}}),
    "sensor config, empty": ("get_sensor_config", {"sensor_config": {}}, 0, {}),
    "connected devices": ("get_connected_devices",
                          {"connected_device": {"phone_connected": True, "active_host": 2,
                                                "active_host_mode": -5}}, 0,
                          {"phone_connected": True, "car_connected": False, "active_host": 2,
                           "active_host_mode": -5}),
    "event history": ("get_device_event_history",
                      {"device_event_history": [{"timestamp": 100, "type": 1}, {"timestamp": U32_MAX, "type": 3},
                                                {"type": 99}]}, 0,
                      [{"timestamp": 100, "type": 1}, {"timestamp": U32_MAX, "type": 3},
                       {"timestamp": 0, "type": 99}]),
    "event history, empty": ("get_device_event_history", {}, 0, []),
}


@pytest.mark.parametrize("query, members, err_code, expected", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_reply_member_as_python_value(device_id, query, members, err_code, expected):
    result, request = ask(device_id, getattr(tolvo_sdk, query), members, err_code)
    assert shape(result) == shape(expected)
    assert member_names(request) == ["msg_id", query]
    assert getattr(request, query) is True


QUERIES = {
    "get_device_info": None,
    "get_software_version": None,
    "get_product_id": None,
    "get_color_id": None,
    "get_runtime_info": None,
    "get_battery_event": None,
    "get_headset_status": None,
    "get_sensor_config": None,
    "get_connected_devices": None,
    "get_device_event_history": [],
}


@pytest.mark.parametrize("query, expected", QUERIES.items())
def test_a_reply_without_the_member(device_id, query, expected):
    # Other members do not stand in for the asked-for one.
    members = {} if query == "get_battery_event" else {"battery_event": {"battery": 50}}
    started = time.monotonic()
    result, _ = ask(device_id, getattr(tolvo_sdk, query), members, err_code=6)
    assert shape(result) == shape(expected)
    assert time.monotonic() - started < COMMAND_TIMEOUT_S


def test_a_silent_device_gives_none_and_false_after_the_time_out(device_id):
    FakeHeadset(tolvo_sdk, device_id, mode="never")

    async def run():
        started = time.monotonic()
        results = await asyncio.wait_for(asyncio.gather(tolvo_sdk.get_runtime_info(device_id),
                                                        tolvo_sdk.get_device_event_history(device_id),
                                                        tolvo_sdk.sync_time(device_id)), WAIT_S)
        return results, time.monotonic() - started

    results, elapsed = asyncio.run(run())
    assert results == [None, None, False]
    assert elapsed >= COMMAND_TIMEOUT_S * 0.95


def test_without_transport_the_query_gives_none_at_once():
    device_id = f"nowhere-{next(_ids)}"

    async def run():
        return await asyncio.wait_for(asyncio.gather(tolvo_sdk.get_product_id(device_id),
                                                     tolvo_sdk.get_device_event_history(device_id),
                                                     tolvo_sdk.sync_time(device_id)), COMMAND_TIMEOUT_S / 2)

    try:
        assert asyncio.run(run()) == [None, None, False]
    finally:
        tolvo_sdk.destroy_callback_transport(device_id)


def test_sync_time_sends_the_host_clock_and_any_reply_counts(device_id):
    before = time.time_ns() // 1_000_000
    result, request = ask(device_id, tolvo_sdk.sync_time, {}, err_code=6)
    after = time.time_ns() // 1_000_000
    assert result is True
    assert member_names(request) == ["msg_id", "sync_timestamp_ms"]
    assert before <= request.sync_timestamp_ms <= after


def test_abort_ota_gives_an_empty_tuple_even_when_rejected(device_id, caplog):
    result, request = ask(device_id, tolvo_sdk.abort_ota, {"ota_resp": {"state": 5}}, err_code=4)
    assert result == () and type(result) is tuple
    assert member_names(request) == ["msg_id", "ota_req"]
    assert member_names(request.ota_req) == ["cmd"] and request.ota_req.cmd == 3
    assert "⚠️ Device rejected OTA_ABORT with errCode=Busy" in [
        r.getMessage() for r in caplog.records if r.name == "tolvo_sdk.model.device"]


def test_setup_device_without_an_adapter_raises_and_sends_nothing(device_id, caplog):
    headset = FakeHeadset(tolvo_sdk, device_id)

    async def run():
        return await asyncio.wait_for(tolvo_sdk.setup_device(device_id), WAIT_S)

    with pytest.raises(RuntimeError) as raised:
        asyncio.run(run())
    assert str(raised.value) == "No central adapter available."
    assert headset.requests == []
    device_records = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "tolvo_sdk.model.device"]
    assert (logging.INFO, f"Connecting to device: {device_id}") in device_records
    assert not any(message == "Syncing time..." for _, message in device_records)
    assert (logging.ERROR, "No central adapter available.") in [
        (r.levelno, r.getMessage()) for r in caplog.records if r.name == "tolvo_sdk.ble.lib"]


SIGNATURES = {
    "setup_device": "Full device setup workflow",
    "sync_time": "Synchronize time with device",
    "abort_ota": "Abort any active OTA session on the device",
    "get_device_info": "Get device information",
    "get_software_version": "Get software version",
    "get_product_id": "Get product ID",
    "get_color_id": "Get color ID",
    "get_runtime_info": "Get runtime information",
    "get_battery_event": "Get battery event",
    "get_headset_status": "Get Headset status",
    "get_sensor_config": "Get sensor configuration",
    "get_connected_devices": "Get connected devices",
    "get_device_event_history": "Get device event history",
}


@pytest.mark.parametrize("name, doc", SIGNATURES.items())
def test_signature_and_doc(name, doc):
    function = getattr(tolvo_sdk, name)
    parameters = inspect.signature(function).parameters
    assert list(parameters) == ["device_id"]
    assert parameters["device_id"].default is inspect.Parameter.empty
    assert function.__doc__.startswith(doc)


@pytest.mark.parametrize("bad, error", [(5, TypeError), (b"AA", TypeError), (None, TypeError)])
def test_device_id_must_be_text(bad, error):
    async def run():
        with pytest.raises(error, match="argument 'device_id'"):
            tolvo_sdk.get_runtime_info(bad)

    asyncio.run(run())


# Every command of the module with arguments it accepts, and what it gives once the mock
# transport answers. The mock's replies carry device information, runtime information and
# the sensor configuration only; every other query finds its member missing.
HOST_DICT = {"err_code": 0, "error": 0, "active_host_failure_reason": 0}
MOCK_RESULTS = {
    "setup_device": ("()", "RuntimeError: No central adapter available."),
    "sync_time": ("()", True),
    "abort_ota": ("()", ()),
    "get_device_info": ("()", {"serial_number": "SN123456789"}),
    "get_runtime_info": ("()", {"boot_time": 1767775445, "uptime_ms": 3600000}),
    "get_sensor_config": ("()", {"eeg_config": {"eeg_subscription": True, "filter": 1},
                                 "imu_config": {"acc_subscription": True, "gyro_subscription": True,
                                                "sample_rate": 100}}),
    "get_software_version": ("()", None),
    "get_product_id": ("()", None),
    "get_color_id": ("()", None),
    "get_headset_status": ("()", None),
    "get_connected_devices": ("()", None),
    "get_battery_event": ("()", None),
    "get_device_event_history": ("()", []),
    "request_owner": ("()", HOST_DICT),
    "start_takeover": ("()", HOST_DICT),
    "stop_takeover": ("()", HOST_DICT),
    "takeover_heartbeat": ("()", HOST_DICT),
    "announce_identity": ("(1, 'com.example.app', '1.0')", HOST_DICT),
    "active_host_event_ack": ("(3,)", True),
    "set_eeg_config": ("(True, 1)", True),
    "set_imu_config": ("(True, True, 100)", True),
    "set_ppg_config": ("(15, 4)", True),
    "set_eq_setting": ("(2,)", True),
    "set_key_setting": ("(tolvo_sdk.KeyConfig(single_tap=1), None)", True),
    "set_prompt_language": ("(1,)", True),
    "factory_reset": ("()", True),
    "set_spatial_audio": ("(True,)", True),
    "set_wear_detection": ("(1,)", True),
    "set_volume_up_long_press": ("(1,)", True),
    "set_volume_down_long_press": ("(2,)", True),
    "set_anc_setting": ("(1, 2)", True),
    "set_dual_connect": ("(True,)", True),
    "set_game_mode": ("(True,)", True),
    "set_hires_audio": ("(False,)", True),
    "find_headset": ("(True, False)", True),
    "set_debug_enabled": ("(True,)", True),
}


def test_every_command_completes_through_the_mock_transport(run_fresh):
    assert len(MOCK_RESULTS) == 36
    calls = ",\n".join(f"            ({name!r}, {args})" for name, (args, _) in MOCK_RESULTS.items())
    result = run_fresh(f"""
        import asyncio
        import tolvo_sdk
        tolvo_sdk.setup_mock_transport()
        calls = [
{calls}
        ]

        async def outcome(name, args):
            try:
                return await getattr(tolvo_sdk, name)("AA:BB:CC:DD:EE:01", *args)
            except RuntimeError as error:
                return f"RuntimeError: {{error}}"

        async def main():
            # All at once: each reply is matched to its own command by message id.
            return await asyncio.wait_for(asyncio.gather(*[outcome(name, args) for name, args in calls]), 30)

        print(repr(dict(zip([name for name, _ in calls], asyncio.run(main())))))
    """)
    assert result.returncode == 0, result.stderr
    answers = eval(result.stdout.strip().splitlines()[-1])  # the child's repr of plain values
    assert {name: shape(value) for name, value in answers.items()} == \
        {name: shape(expected) for name, (_, expected) in MOCK_RESULTS.items()}
