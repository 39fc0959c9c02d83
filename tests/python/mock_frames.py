"""Frames of the headset protocol read and written independently of the module, for the
mock tests: the byte layout, CRC-16/MODBUS, and payloads through python3-protobuf compiled
from tests/data/tolvo_schema.proto."""

import importlib
import subprocess
import sys
from pathlib import Path

import pytest

PROTO = Path(__file__).resolve().parents[1] / "data" / "tolvo_schema.proto"
HEADER_PREFIX = b"VMBL\x02\x20\x01"
APP, MCU = 0, 1


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def build_frame(payload, source=APP, destination=MCU):
    head = HEADER_PREFIX + len(payload).to_bytes(2, "little") + bytes([source, destination, 0])
    body = head + payload
    return body + crc16_modbus(body).to_bytes(2, "little")


def split_frame(frame):
    """(source, destination, payload) of a well-formed frame; fails the test otherwise."""
    frame = bytes(frame)
    assert frame[:7] == HEADER_PREFIX
    length = int.from_bytes(frame[7:9], "little")
    assert len(frame) == 14 + length
    assert frame[11] == 0
    assert int.from_bytes(frame[-2:], "little") == crc16_modbus(frame[:-2])
    return frame[9], frame[10], frame[12:-2]


@pytest.fixture(scope="module")
def pb(tmp_path_factory):
    out = tmp_path_factory.mktemp("mock_pb")
    subprocess.run(["protoc", f"-I{PROTO.parent}", f"--python_out={out}", PROTO.name], check=True)
    sys.path.insert(0, str(out))
    try:
        return importlib.import_module("tolvo_schema_pb2")
    finally:
        sys.path.remove(str(out))


def reply_of(pb, frame):
    """The TolvoResp a headset-to-application frame carries."""
    source, destination, payload = split_frame(frame)
    assert (source, destination) == (MCU, APP)
    reply = pb.TolvoResp()
    reply.ParseFromString(payload)
    return reply


def request_frame(pb, **fields):
    return build_frame(pb.TolvoReq(**fields).SerializeToString())


def reply_frame(pb, **fields):
    return build_frame(pb.TolvoResp(**fields).SerializeToString(), MCU, APP)
