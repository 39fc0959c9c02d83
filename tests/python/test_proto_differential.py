"""The C++ message codec against python3-protobuf, the reference runtime.

python3-protobuf compiles sdk/proto/tolvo.proto, the schema the C++ descriptors are
generated from, with its own runtime. The C++ side is driven through proto_wire_tool (built
beside the module). Both sides generate random messages; each must encode the other's
messages to the same bytes and decode them to the same values, shown through the log form
and the request JSON, which this file renders from the reference's decoded values by the
same rules.
"""

import base64
import json
import random
import struct
import subprocess
import unicodedata

import numpy as np
import pytest
from google.protobuf import descriptor as pbd

import frames

ENVELOPES = {"req": "TolvoReq", "resp": "TolvoResp"}
RENAMED_IN_LOG = {"type": "r#type", "ref": "r#ref"}


@pytest.fixture(scope="module")
def tool(build_tool):
    return build_tool("proto_wire_tool")


def run_tool(tool, commands):
    result = subprocess.run([str(tool)], input="\n".join(commands) + "\n", capture_output=True, text=True,
                            check=True, timeout=120)
    # Only "\n" ends an answer: splitlines() would also break at U+2028 or U+0085 inside one.
    return result.stdout.split("\n")[:-1]


# ---- the log form, rendered from the reference's values

def debug_float(value):
    value = np.float32(value)
    if np.isnan(value):
        return "NaN"
    if np.isinf(value):
        return "inf" if value > 0 else "-inf"
    sign = "-" if np.signbit(value) else ""
    magnitude = abs(value)
    if magnitude == 0:
        return sign + "0.0"
    mantissa, exponent = np.format_float_scientific(magnitude, unique=True, trim="-").split("e")
    digits, exponent = mantissa.replace(".", ""), int(exponent)
    if magnitude < np.float32(1e-4) or magnitude >= np.float32(1e16):
        return f"{sign}{digits[0]}{'.' + digits[1:] if len(digits) > 1 else ''}e{exponent}"
    point = exponent + 1
    if point <= 0:
        return f"{sign}0.{'0' * -point}{digits}"
    if point >= len(digits):
        return f"{sign}{digits}{'0' * (point - len(digits))}.0"
    return f"{sign}{digits[:point]}.{digits[point:]}"


ESCAPES = {"\\": "\\\\", '"': '\\"', "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}


def debug_str(text):
    out = []
    for c in text:
        if c in ESCAPES:
            out.append(ESCAPES[c])
        elif unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp", "Co", "Cn"):
            out.append("\\u{%x}" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def debug_scalar(field, value):
    if field.type == pbd.FieldDescriptor.TYPE_MESSAGE:
        return debug_message(value)
    if field.type == pbd.FieldDescriptor.TYPE_ENUM:
        named = field.enum_type.values_by_number.get(value)
        return named.name if named else str(value)
    if field.type == pbd.FieldDescriptor.TYPE_BOOL:
        return "true" if value else "false"
    if field.type == pbd.FieldDescriptor.TYPE_FLOAT:
        return debug_float(value)
    if field.type == pbd.FieldDescriptor.TYPE_STRING:
        return debug_str(value)
    if field.type == pbd.FieldDescriptor.TYPE_BYTES:
        return "[" + ", ".join(str(b) for b in value) + "]"
    return str(value)


def debug_message(message):
    members = []
    for field in message.DESCRIPTOR.fields:
        value = getattr(message, field.name)
        if field.label == pbd.FieldDescriptor.LABEL_REPEATED:
            text = "[" + ", ".join(debug_scalar(field, v) for v in value) + "]"
        elif field.type == pbd.FieldDescriptor.TYPE_MESSAGE:
            text = f"Some({debug_message(value)})" if message.HasField(field.name) else "None"
        else:
            text = debug_scalar(field, value)
        members.append(f"{RENAMED_IN_LOG.get(field.name, field.name)}: {text}")
    return f"{message.DESCRIPTOR.name} {{ {', '.join(members)} }}"


# ---- the request JSON, rendered from the reference's values

class InvalidVariant(Exception):
    pass


def json_value(pb, field, value):
    kind = field.type
    if kind == pbd.FieldDescriptor.TYPE_MESSAGE:
        return json_message(pb, value)
    if kind == pbd.FieldDescriptor.TYPE_ENUM:
        named = field.enum_type.values_by_number.get(value)
        name = named.GetOptions().Extensions[frames.schema_options().json] if named else ""
        if not name:
            raise InvalidVariant(f"Invalid variant {value}")
        return json.dumps(name)
    if kind == pbd.FieldDescriptor.TYPE_BOOL:
        return "true"
    if kind == pbd.FieldDescriptor.TYPE_UINT64:
        return f'"{value}"'
    if kind == pbd.FieldDescriptor.TYPE_STRING:
        return json.dumps(value, ensure_ascii=False)
    if kind == pbd.FieldDescriptor.TYPE_BYTES:
        return '"' + base64.b64encode(value).decode() + '"'
    assert kind in (pbd.FieldDescriptor.TYPE_UINT32, pbd.FieldDescriptor.TYPE_INT32, pbd.FieldDescriptor.TYPE_SINT32)
    return str(value)


def json_message(pb, message):
    members = []
    for field in message.DESCRIPTOR.fields:
        assert field.label != pbd.FieldDescriptor.LABEL_REPEATED, "requests carry no lists"
        if field.type == pbd.FieldDescriptor.TYPE_MESSAGE:
            if not message.HasField(field.name):
                continue
        elif not getattr(message, field.name):
            continue
        members.append(f'"{field.json_name}":{json_value(pb, field, getattr(message, field.name))}')
    return "{" + ",".join(members) + "}"


def expected_json(pb, request):
    try:
        return "ok\t" + json_message(pb, request)
    except InvalidVariant as failure:
        return f"fail\t{failure}"


# ---- random messages on the reference's side

TEXT_PIECES = ["a", "Z", "9", " ", '"', "\\", "'", "\n", "\t", "\r", "\0", "\x01", "\x1f", "\x7f", "\x85",
               "\u00e9", "\u00a0", "\u03a9", "\u20ac", "\u4e2d", "\u00ad", "\u200b", "\u2028", "\ufeff",
               "\ue000", "\U0001F600", "/"]
SPECIAL_FLOATS = [0.5, -1.5, 1e-5, 1e16, 3.4028234663852886e38, 1e-45, float("inf"), float("-inf"), float("nan")]


def random_float(rng):
    if rng.random() < 0.3:
        return rng.choice(SPECIAL_FLOATS)
    while True:
        value = struct.unpack("<f", rng.getrandbits(32).to_bytes(4, "little"))[0]
        if value == value and not (value == 0 and str(value).startswith("-")):
            return value


def random_int(rng, width, signed):
    length = rng.randint(1, width)
    value = rng.choice([(1 << length) - 1, rng.getrandbits(length)])
    if signed and value >= 1 << (width - 1):
        value -= 1 << width
    return value


def random_scalar(rng, field):
    kind = field.type
    if kind == pbd.FieldDescriptor.TYPE_BOOL:
        return True
    if kind == pbd.FieldDescriptor.TYPE_UINT32:
        return random_int(rng, 32, False)
    if kind == pbd.FieldDescriptor.TYPE_UINT64:
        return random_int(rng, 64, False)
    if kind in (pbd.FieldDescriptor.TYPE_INT32, pbd.FieldDescriptor.TYPE_SINT32):
        return random_int(rng, 32, True)
    if kind == pbd.FieldDescriptor.TYPE_ENUM:
        if rng.random() < 0.8:
            return rng.choice(field.enum_type.values).number
        return random_int(rng, 32, True)
    if kind == pbd.FieldDescriptor.TYPE_FLOAT:
        return random_float(rng)
    if kind == pbd.FieldDescriptor.TYPE_STRING:
        return "".join(rng.choice(TEXT_PIECES) for _ in range(rng.randrange(10)))
    assert kind == pbd.FieldDescriptor.TYPE_BYTES
    return bytes(rng.getrandbits(8) for _ in range(rng.randrange(24)))


def fill_random(rng, message, depth=0):
    for field in message.DESCRIPTOR.fields:
        if rng.random() > 0.45:
            continue
        repeated = field.label == pbd.FieldDescriptor.LABEL_REPEATED
        if field.type == pbd.FieldDescriptor.TYPE_MESSAGE:
            if depth >= 6:
                continue
            if repeated:
                for _ in range(rng.randrange(4)):
                    fill_random(rng, getattr(message, field.name).add(), depth + 1)
            else:
                getattr(message, field.name).SetInParent()
                fill_random(rng, getattr(message, field.name), depth + 1)
        elif repeated:
            getattr(message, field.name).extend(random_scalar(rng, field) for _ in range(rng.randrange(40)))
        else:
            setattr(message, field.name, random_scalar(rng, field))


# ---- the tests

@pytest.mark.parametrize("kind", ENVELOPES)
def test_cpp_messages_read_and_reencode_identically_in_the_reference(pb, tool, kind):
    encoded = run_tool(tool, [f"random {kind} 1234 300"])
    assert len(encoded) == 300
    described = run_tool(tool, [f"decode {kind} {h}" for h in encoded])
    jsons = run_tool(tool, [f"json {h}" for h in encoded]) if kind == "req" else [None] * len(encoded)
    cls = getattr(pb, ENVELOPES[kind])
    for hex_bytes, description, rendered in zip(encoded, described, jsons):
        message = cls.FromString(bytes.fromhex(hex_bytes))
        assert message.SerializeToString().hex() == hex_bytes
        status, reencoded, log_form = description.split("\t")
        assert (status, reencoded) == ("ok", hex_bytes)
        assert log_form == debug_message(message)
        if rendered is not None:
            assert rendered == expected_json(pb, message)


@pytest.mark.parametrize("kind", ENVELOPES)
def test_reference_messages_decode_and_reencode_identically_in_cpp(pb, tool, kind):
    rng = random.Random(4321)
    cls = getattr(pb, ENVELOPES[kind])
    messages = []
    for _ in range(300):
        message = cls()
        fill_random(rng, message)
        messages.append(message)
    encoded = [m.SerializeToString().hex() for m in messages]
    described = run_tool(tool, [f"decode {kind} {h}" for h in encoded])
    for message, hex_bytes, description in zip(messages, encoded, described):
        status, reencoded, log_form = description.split("\t")
        assert (status, reencoded) == ("ok", hex_bytes)
        assert log_form == debug_message(message)
    if kind == "req":
        rendered = run_tool(tool, [f"json {h}" for h in encoded])
        assert rendered == [expected_json(pb, m) for m in messages]
        assert any(r.startswith("fail\tInvalid variant") for r in rendered)
        assert any(r.startswith("ok\t{") and len(r) > 40 for r in rendered)


def mutations(rng, encoded, others):
    data = bytearray(encoded)
    choice = rng.randrange(4)
    if choice == 0 and data:
        data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif choice == 1:
        data[rng.randrange(len(data) + 1):rng.randrange(len(data) + 1)] = bytes([rng.getrandbits(8)])
    elif choice == 2 and data:
        del data[rng.randrange(len(data)):]
    else:
        data += rng.choice(others)  # concatenation is a merge
    return bytes(data)


@pytest.mark.parametrize("kind", ENVELOPES)
def test_whatever_cpp_accepts_the_reference_reads_the_same(pb, tool, kind):
    rng = random.Random(77)
    valid = [bytes.fromhex(h) for h in run_tool(tool, [f"random {kind} 99 200"])]
    inputs = [mutations(rng, rng.choice(valid), valid) for _ in range(3000)]
    described = run_tool(tool, [f"decode {kind} {data.hex() or '-'}" for data in inputs])
    cls = getattr(pb, ENVELOPES[kind])
    accepted = 0
    for data, description in zip(inputs, described):
        if description.startswith("err\t"):
            assert description.startswith("err\tfailed to decode Protobuf message: ")
            continue
        accepted += 1
        message = cls.FromString(data)
        assert description.split("\t")[2] == debug_message(message), data.hex()
    assert accepted > 300
