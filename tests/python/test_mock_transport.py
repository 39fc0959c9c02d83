"""The mock command responder through `generate_mock_response`, byte for byte against
replies built with python3-protobuf, and the transports that `set_write_callback` and
`setup_mock_transport` install (in fresh interpreters: the global write callback cannot be
put back)."""

import hashlib
import logging

import pytest
import tolvo_sdk

from frames import APP_MODULE, MCU_MODULE, build_frame, reply_frame, request_frame

RESPONDER_LOGGER = "tolvo_sdk.testing.mock_transport"

MOCK_SENSOR_CONFIG = {
    "eeg_config": {"eeg_subscription": True, "sample_rate": 256, "filter": 1},
    "imu_config": {"acc_subscription": True, "gyro_subscription": True, "sample_rate": 100},
}

# (request members, reply members besides msg_id, the rule's record); the first rule that
# applies wins, so each case also sets what the later rules look at.
RULES = [
    ({"get_device_info": True, "get_runtime_info": True, "sync_timestamp_ms": 5, "get_sensor_config": True},
     {"device_info": {"serial_number": "SN123456789"}}, "generating device_info response"),
    ({"sync_timestamp_ms": 1767775445123, "get_runtime_info": True}, {}, "generating sync_time response"),
    ({"get_runtime_info": True, "get_sensor_config": True},
     {"runtime_info": {"boot_time": 1767775445, "uptime_ms": 3600000}}, "generating runtime_info response"),
    ({"get_sensor_config": True, "sensor_config": {"ppg_config": {"ppg_mode": 3, "ppg_rate": 2}}},
     {"sensor_config": MOCK_SENSOR_CONFIG}, "generating sensor_config response"),
    ({"sensor_config": {"eeg_config": {"eeg_subscription": True, "sample_rate": 512, "filter": 6}},
      "game_mode": {"enabled": True}},
     {"sensor_config": {"eeg_config": {"eeg_subscription": True, "sample_rate": 512, "filter": 6}}},
     "generating set_sensor_config response"),
    ({"sensor_config": {}}, {"sensor_config": {}}, "generating set_sensor_config response"),
    ({"game_mode": {"enabled": True}}, {}, "generating generic response"),
    ({"factory_reset": True, "get_battery_event": True}, {}, "generating generic response"),
    ({}, {}, "generating generic response"),
    ({"ota_req": {"cmd": 3}}, {}, "generating generic response"),
]


def records(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == RESPONDER_LOGGER and r.levelno == level]


@pytest.mark.parametrize("request_fields, reply_fields, record", RULES)
def test_each_rule_answers_byte_for_byte(caplog, request_fields, reply_fields, record):
    for msg_id in (0, 7, 2**32 - 1):
        caplog.clear()
        reply = tolvo_sdk.generate_mock_response(request_frame(msg_id=msg_id, **request_fields))
        assert reply == reply_frame(msg_id=msg_id, **reply_fields)
        debug = records(caplog, logging.DEBUG)
        assert [m for m in debug if m.startswith("Mock transport: generating")] == ["Mock transport: " + record]
        assert debug[-1] == f"Mock transport: generated response with msg_id={msg_id}"


def test_records_of_one_request(caplog):
    frame = request_frame(msg_id=12, get_runtime_info=True)
    assert tolvo_sdk.generate_mock_response(frame) is not None
    assert records(caplog, logging.DEBUG) == [
        f"Mock transport: parsing command, data_len={len(frame)}",
        f"Mock transport: src=0, dst=1, payload_len={len(frame) - 14}",
        "Mock transport: parsed message successfully",
        "Mock transport: handling request with msg_id=12",
        "Mock transport: generating runtime_info response",
        "Mock transport: generated response with msg_id=12",
    ]


def test_crc_is_not_checked():
    frame = bytearray(request_frame(msg_id=3, get_device_info=True))
    frame[-1] ^= 0xFF
    assert tolvo_sdk.generate_mock_response(bytes(frame)) == reply_frame(
        msg_id=3, device_info={"serial_number": "SN123456789"})


def test_any_bytes_like_argument():
    frame = request_frame(msg_id=4, get_runtime_info=True)
    expected = tolvo_sdk.generate_mock_response(frame)
    assert tolvo_sdk.generate_mock_response(bytearray(frame)) == expected
    assert tolvo_sdk.generate_mock_response(list(frame)) == expected
    assert tolvo_sdk.generate_mock_response(command_data=frame) == expected
    for bad in ("text", 5, None, [256]):
        with pytest.raises((TypeError, OverflowError)):
            tolvo_sdk.generate_mock_response(bad)


@pytest.mark.parametrize("frame, level, record", [
    (b"\x00" * 13, logging.WARNING, "Mock transport: command too short (need >= 14, got 13)"),
    (b"", logging.WARNING, "Mock transport: command too short (need >= 14, got 0)"),
    (reply_frame(msg_id=1, device_info={"serial_number": "x"}), logging.WARNING,
     "Mock transport: unexpected message type"),
    (build_frame(b"\x0a\x05\x01", APP_MODULE, MCU_MODULE), logging.ERROR,
     "Mock transport: failed to parse message: DecodingError("),
    (build_frame(b"\x08\x01", MCU_MODULE, MCU_MODULE), logging.ERROR,
     "Mock transport: failed to parse message: InvalidModule(Tolvo, 1, 1)"),
    (build_frame(b"\x08\x01", APP_MODULE, APP_MODULE), logging.ERROR,
     "Mock transport: failed to parse message: InvalidDestinationModule(Tolvo, 0)"),
])
def test_no_reply_for_what_is_not_a_request(caplog, frame, level, record):
    assert tolvo_sdk.generate_mock_response(frame) is None
    logged = records(caplog, level)
    assert len(logged) == 1 and logged[0].startswith(record), logged


def test_fourteen_bytes_are_an_empty_request():
    assert tolvo_sdk.generate_mock_response(build_frame(b"", APP_MODULE, MCU_MODULE)) == reply_frame()


# ---- firmware-update requests through the command responder

def ota_reply(msg_id, state, offset, result):
    return reply_frame(msg_id=msg_id, ota_resp={"state": state, "offset": offset, "result": result})


def ota_request(msg_id, **ota):
    return request_frame(msg_id=msg_id, ota_req=ota)


def test_firmware_update_through_the_command_responder(caplog):
    image = bytes(range(200)) * 3
    md5, sha = hashlib.md5(image).hexdigest(), hashlib.sha256(image).hexdigest()
    answer = tolvo_sdk.generate_mock_response
    assert answer(ota_request(1, cmd=1, file_size=len(image), file_md5=md5, file_sha256=sha)) == \
        ota_reply(1, 1, 0, 1)
    assert answer(ota_request(2, ota_data={"offset": 0, "data": image[:256]})) == ota_reply(2, 1, 256, 1)
    assert answer(ota_request(3, ota_data={"offset": 256, "data": image[256:512]})) == \
        ota_reply(3, 1, 512, 1)
    assert answer(ota_request(4, ota_data={"offset": 512, "data": image[512:], "finished": True})) == \
        ota_reply(4, 2, len(image), 1)
    assert answer(ota_request(5, cmd=2)) == ota_reply(5, 4, len(image), 1)
    # Commands without data are left to the command responder's generic reply.
    assert answer(ota_request(6, cmd=6)) == reply_frame(msg_id=6)
    info = [r.getMessage() for r in caplog.records if r.name == RESPONDER_LOGGER and r.levelno == logging.INFO]
    assert info == [
        f"Mock OTA: starting OTA (size={len(image)}, md5={md5}, sha256={sha})",
        "Mock OTA: download finished, verifying checksums",
        "Mock OTA: verification successful",
        "Mock OTA: rebooting device",
    ]
    assert "Mock transport: handled as OTA command" in records(caplog, logging.DEBUG)
    assert "Mock OTA: progress 256/600 bytes (42.7%)" in records(caplog, logging.DEBUG)


def test_firmware_image_with_a_wrong_digest_aborts(caplog):
    image = b"0123456789"
    md5 = hashlib.md5(image).hexdigest()
    wrong = md5[:-1] + ("0" if md5[-1] != "0" else "1")
    answer = tolvo_sdk.generate_mock_response
    assert answer(ota_request(1, cmd=1, file_size=10, file_md5=wrong.upper(),
                          file_sha256=hashlib.sha256(image).hexdigest())) == ota_reply(1, 1, 0, 1)
    assert answer(ota_request(2, ota_data={"offset": 0, "data": image})) == ota_reply(2, 5, 10, 0)
    assert records(caplog, logging.ERROR) == [f"Mock OTA: MD5 mismatch (expected={wrong.upper()}, got={md5})"]


# ---- installed transports (fresh interpreters)

def test_setup_mock_transport_logs_its_installation(run_fresh):
    result = run_fresh("""
        import logging
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                seen.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import tolvo_sdk
        assert tolvo_sdk.setup_mock_transport() is None
        assert tolvo_sdk.setup_mock_transport() is None
        print(seen.count(("tolvo_sdk.python.testing", "INFO", "\\u2713 Mock transport installed")))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "2"


def test_set_write_callback_takes_any_object(run_fresh):
    result = run_fresh("""
        import tolvo_sdk
        for callback in (print, None, 5, lambda device_id, data: None):
            assert tolvo_sdk.set_write_callback(callback) is None
        assert tolvo_sdk.set_write_callback(callback=print) is None
        try:
            tolvo_sdk.set_write_callback()
        except TypeError:
            print("missing argument refused")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "missing argument refused"


def test_write_callback_sees_each_frame_and_its_errors_are_logged(run_fresh):
    result = run_fresh("""
        import asyncio, logging
        errors = []
        class Keep(logging.Handler):
            def emit(self, record):
                if record.levelno == logging.ERROR and record.name == "tolvo_sdk.python.testing":
                    errors.append(record.getMessage())
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import tolvo_sdk
        seen = []
        def write(device_id, data):
            seen.append((type(device_id).__name__, type(data).__name__, device_id, data))
            raise RuntimeError("link down")
        tolvo_sdk.set_write_callback(write)

        async def main():
            return await asyncio.gather(tolvo_sdk.set_game_mode("dev-1", True),
                                        tolvo_sdk.set_dual_connect("dev-2", False))

        print(repr(asyncio.run(main())))
        print(repr(sorted((a, b, c) for a, b, c, _ in seen)))
        print(repr([d for _, _, _, d in seen]))
        print(repr(errors))
    """)
    assert result.returncode == 0, result.stderr
    results, kinds, frames, errors = [eval(line) for line in result.stdout.strip().splitlines()]
    assert results == [False, False]
    assert kinds == [("str", "bytes", "dev-1"), ("str", "bytes", "dev-2")]
    assert all(frame[:7] == b"VMBL\x02\x20\x01" for frame in frames)
    assert errors == ["Error calling write_callback: RuntimeError: link down"] * 2


def test_write_callback_none_is_called_and_fails_loudly(run_fresh):
    result = run_fresh("""
        import asyncio, logging
        errors = []
        class Keep(logging.Handler):
            def emit(self, record):
                if record.levelno == logging.ERROR:
                    errors.append(record.getMessage())
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        import tolvo_sdk
        tolvo_sdk.set_write_callback(None)

        async def main():
            return await tolvo_sdk.set_game_mode("dev-3", True)

        print(asyncio.run(main()))
        print(repr(errors))
    """)
    assert result.returncode == 0, result.stderr
    outcome, errors = result.stdout.strip().splitlines()
    assert outcome == "False"
    assert "Error calling write_callback: TypeError: 'NoneType' object is not callable" in eval(errors)


def test_write_callback_can_answer_through_the_receive_path(run_fresh):
    result = run_fresh("""
        import asyncio
        import tolvo_sdk
        def answer(device_id, data):
            tolvo_sdk.feed_received_data(device_id, tolvo_sdk.generate_mock_response(data))
        tolvo_sdk.set_write_callback(answer)

        async def main():
            return await tolvo_sdk.set_game_mode("dev-4", True)

        print(asyncio.run(main()))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"
