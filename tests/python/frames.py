"""Frames of the headset protocol, built and read independently of the module: magic
"VMBL", family 2, project 0x20, 0x01, little-endian payload length, source and destination
modules, a reserved byte, the payload, then CRC-16/MODBUS of everything before it,
little-endian. Payloads go through python3-protobuf compiled from sdk/proto/tolvo.proto."""

import importlib
import struct
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

PROTO = Path(__file__).resolve().parents[2] / "sdk" / "proto" / "tolvo.proto"
OPTIONS = PROTO.with_name("tolvo_options.proto")
MAGIC = b"VMBL"
HEADER_PREFIX = MAGIC + bytes([0x02, 0x20, 0x01])
HEADER_LENGTH = 12
CRC_LENGTH = 2
APP_MODULE = 0
MCU_MODULE = 1

_compiled = {}
_compiled_lock = threading.Lock()


def _compiled_module(name):
    """A module of the schema compiled by python3-protobuf, built once per process."""
    with _compiled_lock:
        if not _compiled:
            out = tempfile.mkdtemp(prefix="tolvo_pb_")
            subprocess.run(["protoc", f"-I{PROTO.parent}", f"--python_out={out}", PROTO.name, OPTIONS.name],
                           check=True)
            sys.path.insert(0, out)
            try:
                for module in ("tolvo_pb2", "tolvo_options_pb2"):
                    _compiled[module] = importlib.import_module(module)
            finally:
                sys.path.remove(out)
        return _compiled[name]


def schema():
    """The compiled schema (tolvo_pb2)."""
    return _compiled_module("tolvo_pb2")


def schema_options():
    """The compiled options of the schema (tolvo_options_pb2): the JSON and log names."""
    return _compiled_module("tolvo_options_pb2")


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def build_frame(payload, source, destination):
    body = HEADER_PREFIX + struct.pack("<H", len(payload)) + bytes([source, destination, 0]) + payload
    return body + struct.pack("<H", crc16_modbus(body))


def request_frame(**members):
    """A TolvoReq as the module frames it (application to headset); nested members as dicts."""
    return build_frame(schema().TolvoReq(**members).SerializeToString(), APP_MODULE, MCU_MODULE)


def reply_frame(**members):
    """A TolvoResp as the headset frames it (headset to application); nested members as dicts."""
    return build_frame(schema().TolvoResp(**members).SerializeToString(), MCU_MODULE, APP_MODULE)


def split_frame(whole):
    """(source, destination, payload) of a well-formed frame; fails the test otherwise."""
    whole = bytes(whole)
    assert whole[:len(HEADER_PREFIX)] == HEADER_PREFIX, f"not a frame: {whole[:16].hex()}"
    (length,) = struct.unpack_from("<H", whole, len(HEADER_PREFIX))
    assert len(whole) == HEADER_LENGTH + length + CRC_LENGTH
    assert whole[11] == 0
    (crc,) = struct.unpack_from("<H", whole, len(whole) - CRC_LENGTH)
    assert crc == crc16_modbus(whole[:-CRC_LENGTH]), f"bad CRC in {whole.hex()}"
    return whole[9], whole[10], whole[HEADER_LENGTH:-CRC_LENGTH]


def reply_of(whole):
    """The TolvoResp a headset-to-application frame carries."""
    source, destination, payload = split_frame(whole)
    assert (source, destination) == (MCU_MODULE, APP_MODULE)
    return schema().TolvoResp.FromString(payload)
