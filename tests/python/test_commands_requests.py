"""The setting and action commands: the request each one puts on the wire, the conversion
of its arguments at the call, and its signature. The expected requests are built with
python3-protobuf from sdk/proto/tolvo.proto and compared byte for byte."""

import asyncio
import inspect
import itertools
import logging

import pytest
import tolvo_sdk
from tolvo_sdk import KeyConfig

import frames
from fake_headset import FakeHeadset

pb = frames.schema()
_ids = itertools.count()


@pytest.fixture
def device_id():
    ident = f"requests-{next(_ids)}"
    yield ident
    tolvo_sdk.destroy_callback_transport(ident)


def with_member(name, **values):
    """A request holding one member, present even when all its values are zero."""
    def build(msg_id):
        request = pb.TolvoReq(msg_id=msg_id)
        member = getattr(request, name)
        member.SetInParent()
        for key, value in values.items():
            if isinstance(value, dict):
                getattr(member, key).SetInParent()
                for inner, number in value.items():
                    setattr(getattr(member, key), inner, number)
            else:
                setattr(member, key, value)
        return request
    return build


def with_flag(name):
    return lambda msg_id: pb.TolvoReq(msg_id=msg_id, **{name: True})


def bare(msg_id):
    return pb.TolvoReq(msg_id=msg_id)


def sensor(kind, **values):
    return with_member("sensor_config", **{kind: values})


CASES = [
    ("set_game_mode", (True,), with_member("game_mode", enabled=True)),
    ("set_game_mode", (False,), with_member("game_mode")),
    ("set_anc_setting", (1, None), with_member("anc_setting", mode=1)),
    ("set_anc_setting", (2, 12), with_member("anc_setting", mode=2, level=12)),
    ("set_anc_setting", (5, 13), with_member("anc_setting")),
    ("set_anc_setting", (-1, 10), with_member("anc_setting", level=10)),
    ("set_anc_setting", (257, 266), with_member("anc_setting")),
    ("set_eq_setting", (4294967295,), with_member("eq_setting", mode=4294967295)),
    ("set_eq_setting", (0,), with_member("eq_setting")),
    ("set_hires_audio", (True,), with_member("hires_audio", enabled=True)),
    ("set_spatial_audio", (False,), with_member("spatial_audio")),
    ("set_prompt_language", (7,), with_member("prompt_language", language=7)),
    ("set_wear_detection", (2,), with_member("wear_detection", mode=2)),
    ("set_wear_detection", (3,), with_member("wear_detection")),
    ("set_key_setting", (KeyConfig(single_tap=1, double_tap=4, triple_tap=5, slide_mode=1), None),
     with_member("key_setting", config={"single_tap": 1, "double_tap": 4, "triple_tap": 5, "slide_mode": 1})),
    ("set_key_setting", (KeyConfig(double_tap=2), None), with_member("key_setting", config={"double_tap": 2})),
    ("set_key_setting", (None, KeyConfig(single_tap=1)), with_member("key_setting")),
    ("set_key_setting", (None, None), with_member("key_setting")),
    ("set_volume_up_long_press", (4,), with_member("vol_up_long_press", action=4)),
    ("set_volume_up_long_press", (3,), with_member("vol_up_long_press")),
    ("set_volume_up_long_press", (260,), with_member("vol_up_long_press")),
    ("set_volume_down_long_press", (5,), with_member("vol_down_long_press", action=5)),
    ("find_headset", (True, False), with_member("find_headset", ring=True)),
    ("find_headset", (False, True), with_member("find_headset")),
    ("set_dual_connect", (True,), bare),
    ("set_debug_enabled", (False,), bare),
    ("set_debug_enabled", (True,), with_flag("debug_enabled")),
    ("factory_reset", (), with_flag("factory_reset")),
    ("set_eeg_config", (True, None), sensor("eeg_config", eeg_subscription=True, sample_rate=256)),
    ("set_eeg_config", (True, 4), sensor("eeg_config", eeg_subscription=True, sample_rate=256, filter=4)),
    ("set_eeg_config", (True, 5), sensor("eeg_config", eeg_subscription=True, sample_rate=256)),
    ("set_eeg_config", (True, 257), sensor("eeg_config", eeg_subscription=True, sample_rate=256, filter=1)),
    ("set_eeg_config", (False, 1), sensor("eeg_config", sample_rate=256, filter=1)),
    ("set_imu_config", (True, False, 100), sensor("imu_config", acc_subscription=True, sample_rate=100)),
    ("set_imu_config", (True, True, 150), sensor("imu_config", acc_subscription=True, gyro_subscription=True)),
    ("set_imu_config", (False, False, None), sensor("imu_config")),
    ("set_ppg_config", (14, 2), sensor("ppg_config", ppg_mode=14, ppg_rate=2)),
    ("set_ppg_config", (14, 1), sensor("ppg_config", ppg_mode=14)),
    ("set_ppg_config", (0, None), sensor("ppg_config")),
]


@pytest.mark.parametrize("name, args, expected", CASES, ids=[f"{c[0]}{c[1]}" for c in CASES])
def test_each_command_sends_its_request(device_id, name, args, expected):
    headset = FakeHeadset(tolvo_sdk, device_id)

    async def send():
        return await getattr(tolvo_sdk, name)(device_id, *args)

    assert asyncio.run(send()) is True
    [sent] = headset.frames
    [request] = headset.requests
    assert sent == frames.build_frame(expected(request.msg_id).SerializeToString(), frames.APP_MODULE,
                                      frames.MCU_MODULE)


def test_an_empty_member_is_not_an_absent_one(device_id):
    headset = FakeHeadset(tolvo_sdk, device_id)

    async def send():
        await tolvo_sdk.set_game_mode(device_id, False)
        await tolvo_sdk.set_dual_connect(device_id, False)

    asyncio.run(send())
    with_empty, without = headset.requests
    assert with_empty.HasField("game_mode") and not without.HasField("game_mode")
    assert with_empty.ListFields()[1:] != without.ListFields()[1:]


REFUSED = [
    ("set_game_mode", ("d", 1), TypeError, "argument 'enabled': "),
    ("set_game_mode", (5, True), TypeError, "argument 'device_id': "),
    ("set_dual_connect", ("d", 1), TypeError, "argument 'enabled': "),
    ("find_headset", ("d", True, 1), TypeError, "argument 'right_ring': "),
    ("set_key_setting", ("d", {"single_tap": 1}, None), TypeError, "argument 'left_ear': "),
    ("set_key_setting", ("d", None, 3), TypeError, "argument 'right_ear': "),
    ("set_anc_setting", ("d", tolvo_sdk.AncMode.On, None), TypeError, "argument 'mode': "),
    ("set_eeg_config", ("d", True, tolvo_sdk.EegFt.EegFilter50hz), TypeError, "argument 'eeg_filter': "),
    ("set_eq_setting", ("d", -1), OverflowError, ""),
    ("set_eq_setting", ("d", 2**32), OverflowError, "out of range integral type conversion attempted"),
    ("set_ppg_config", ("d", -1, None), OverflowError, ""),
    ("set_wear_detection", ("d", 2**31), OverflowError, ""),
    ("set_key_setting", ("d", None), TypeError, "set_key_setting"),
    ("set_game_mode", ("d", True, True), TypeError, "set_game_mode"),
]


@pytest.mark.parametrize("name, args, error, text", REFUSED, ids=[f"{c[0]}{c[1]!r}" for c in REFUSED])
def test_refused_arguments_raise_at_the_call_and_nothing_starts(name, args, error, text, caplog):
    caplog.set_level(logging.DEBUG)

    async def call():
        with pytest.raises(error) as raised:
            getattr(tolvo_sdk, name)(*args)
        return raised.value

    assert str(asyncio.run(call())).startswith(text)
    assert not [r for r in caplog.records
                if r.name == "tolvo_sdk.proto.tolvo.msg_builder.commands" or r.getMessage().endswith("for: d")]


def test_enum_values_are_taken_through_int_value(device_id):
    headset = FakeHeadset(tolvo_sdk, device_id)

    async def send():
        return await tolvo_sdk.set_anc_setting(device_id, tolvo_sdk.AncMode.On.int_value, None)

    assert asyncio.run(send()) is True
    assert headset.requests[0].anc_setting.mode == 1


def test_keywords_bind_like_positions(device_id):
    headset = FakeHeadset(tolvo_sdk, device_id)

    async def send():
        return await tolvo_sdk.set_imu_config(sample_rate=50, gyro_enabled=True, acc_enabled=False,
                                              device_id=device_id)

    assert asyncio.run(send()) is True
    config = headset.requests[0].sensor_config.imu_config
    assert (config.acc_subscription, config.gyro_subscription, config.sample_rate) == (False, True, 50)


@pytest.mark.parametrize("name, parameters, doc", [
    ("set_game_mode", ["device_id", "enabled"], "Set game mode"),
    ("set_anc_setting", ["device_id", "mode", "level"], "Set ANC mode"),
    ("set_key_setting", ["device_id", "left_ear", "right_ear"], "Set key settings (touch controls)"),
    ("set_imu_config", ["device_id", "acc_enabled", "gyro_enabled", "sample_rate"], "Set IMU configuration"),
    ("find_headset", ["device_id", "left_ring", "right_ring"], "Find Headset (ring left/right)"),
    ("factory_reset", ["device_id"], "Factory reset"),
])
def test_signature_and_doc(name, parameters, doc):
    function = getattr(tolvo_sdk, name)
    signature = inspect.signature(function)
    assert list(signature.parameters) == parameters
    assert all(p.default is inspect.Parameter.empty for p in signature.parameters.values())
    assert function.__doc__ == doc
    assert function.__module__ == "tolvo_sdk"
