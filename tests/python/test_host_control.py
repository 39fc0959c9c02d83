"""The active-host commands end to end through a fake headset: what each one sends, the
host-control dict of ints that five of them return, the acknowledgement's flag, the
time-out, and their parameters."""

import asyncio
import inspect
import itertools
import time

import pytest
import tolvo_sdk

from fake_headset import FakeHeadset
from query_helpers import COMMAND_TIMEOUT_S, WAIT_S, ask, member_names

_ids = itertools.count()


@pytest.fixture
def device_id():
    ident = f"host-{next(_ids)}"
    yield ident
    tolvo_sdk.destroy_callback_transport(ident)


ACTIONS = {"request_owner": 1, "start_takeover": 2, "stop_takeover": 3, "takeover_heartbeat": 4}


@pytest.mark.parametrize("name, action", ACTIONS.items())
def test_each_takeover_command_sends_its_action(device_id, name, action):
    result, request = ask(device_id, getattr(tolvo_sdk, name), {})
    assert member_names(request) == ["msg_id", "active_host_control"]
    assert request.active_host_control.action == action
    assert result == {"err_code": 0, "error": 0, "active_host_failure_reason": 0}


# (reply members, err_code, dict)
REPLIES = {
    "refused, no connection state": (
        {"active_host_control": {"failure_reason": 2}}, 12,
        {"err_code": 12, "error": 12, "active_host_failure_reason": 2}),
    "granted with connection state": (
        {"connected_device": {"phone_connected": True, "active_host": 1, "active_host_mode": 2}}, 0,
        {"err_code": 0, "error": 0, "active_host_failure_reason": 0, "phone_connected": 1, "car_connected": 0,
         "active_host": 1, "active_host_mode": 2}),
    "both members, numbers not in the enums": (
        {"active_host_control": {"failure_reason": 42},
         "connected_device": {"car_connected": True, "active_host": -1, "active_host_mode": 9}}, 99,
        {"err_code": 99, "error": 99, "active_host_failure_reason": 42, "phone_connected": 0, "car_connected": 1,
         "active_host": -1, "active_host_mode": 9}),
    "neither member": ({"battery_event": {"battery": 5}}, 11,
                       {"err_code": 11, "error": 11, "active_host_failure_reason": 0}),
}


@pytest.mark.parametrize("members, err_code, expected", REPLIES.values(), ids=REPLIES.keys())
@pytest.mark.parametrize("name, args", [("request_owner", ()), ("start_takeover", ()), ("announce_identity", (1,))])
def test_host_control_dict(device_id, name, args, members, err_code, expected):
    result, _ = ask(device_id, getattr(tolvo_sdk, name), members, err_code, args)
    assert type(result) is dict
    assert result == expected
    assert all(type(key) is str and type(value) is int for key, value in result.items())


# (arguments after device_id, the AnnounceIdentity sent)
IDENTITIES = [
    ((2,), {"role": 2}),
    ((9, "com.example.app", "3.1.4"), {"role": 9, "app_id": "com.example.app", "app_version": "3.1.4"}),
    ((1, "com.example.app"), {"role": 1, "app_id": "com.example.app"}),
    ((-2147483648, None, "v"), {"role": -2147483648, "app_version": "v"}),
    ((0,), {}),
    ((0, "", ""), {}),
]


@pytest.mark.parametrize("args, sent", IDENTITIES)
def test_announce_identity_request(device_id, args, sent):
    _, request = ask(device_id, tolvo_sdk.announce_identity, {}, args=args)
    # An identity of zeros and empty texts is still sent, as an empty member.
    assert member_names(request) == ["msg_id", "announce_identity"]
    identity = request.announce_identity
    assert {field.name: value for field, value in identity.ListFields()} == sent


def test_announce_identity_by_keyword(device_id):
    _, request = ask(device_id, lambda ident: tolvo_sdk.announce_identity(ident, app_version="2.0", role=1), {})
    assert {field.name: value for field, value in request.announce_identity.ListFields()} == \
        {"role": 1, "app_version": "2.0"}


@pytest.mark.parametrize("event_id, err_code", [(7, 3), (0, 0), (2**32 - 1, 12)])
def test_event_ack_is_true_for_any_reply(device_id, event_id, err_code):
    result, request = ask(device_id, tolvo_sdk.active_host_event_ack, {}, err_code, args=(event_id,))
    assert result is True
    assert member_names(request) == ["msg_id", "active_host_event_ack"]
    assert request.active_host_event_ack.event_id == event_id


def test_a_silent_device_gives_none_and_false(device_id):
    FakeHeadset(tolvo_sdk, device_id, mode="never")

    async def run():
        started = time.monotonic()
        results = await asyncio.wait_for(asyncio.gather(tolvo_sdk.takeover_heartbeat(device_id),
                                                        tolvo_sdk.announce_identity(device_id, 1),
                                                        tolvo_sdk.active_host_event_ack(device_id, 1)), WAIT_S)
        return results, time.monotonic() - started

    results, elapsed = asyncio.run(run())
    assert results == [None, None, False]
    assert elapsed >= COMMAND_TIMEOUT_S * 0.95


def test_announce_identity_signature():
    parameters = inspect.signature(tolvo_sdk.announce_identity).parameters
    assert list(parameters) == ["device_id", "role", "app_id", "app_version"]
    assert [p.default for p in parameters.values()][2:] == [None, None]
    assert parameters["device_id"].default is inspect.Parameter.empty
    assert parameters["role"].default is inspect.Parameter.empty
    assert tolvo_sdk.announce_identity.__doc__.startswith("Announce APP identity (PHONE or CAR) to headset")


SIGNATURES = {
    "request_owner": (["device_id"], "Request runtime owner (base owner)"),
    "start_takeover": (["device_id"], "Start takeover overlay session (PHONE user-action takeover)"),
    "stop_takeover": (["device_id"], "Stop takeover and return to base owner"),
    "takeover_heartbeat": (["device_id"], "Takeover heartbeat (keep takeover session alive)"),
    "active_host_event_ack": (["device_id", "event_id"], "ACK an active host event (e.g. ACTIVE_HOST_DEACTIVATED)"),
}


@pytest.mark.parametrize("name, parameters, doc", [(n, p, d) for n, (p, d) in SIGNATURES.items()])
def test_signature_and_doc(name, parameters, doc):
    function = getattr(tolvo_sdk, name)
    signature = inspect.signature(function)
    assert list(signature.parameters) == parameters
    assert all(p.default is inspect.Parameter.empty for p in signature.parameters.values())
    assert function.__doc__.startswith(doc)


@pytest.mark.parametrize("call, error, match", [
    (lambda: tolvo_sdk.announce_identity("d", 2**31), OverflowError, None),
    (lambda: tolvo_sdk.announce_identity("d", -2**31 - 1), OverflowError, None),
    (lambda: tolvo_sdk.announce_identity("d", "1"), TypeError, "argument 'role'"),
    (lambda: tolvo_sdk.announce_identity("d", 1, 5), TypeError, "argument 'app_id'"),
    (lambda: tolvo_sdk.announce_identity("d", 1, None, b"1"), TypeError, "argument 'app_version'"),
    (lambda: tolvo_sdk.announce_identity("d"), TypeError, "announce_identity"),
    (lambda: tolvo_sdk.announce_identity("d", 1, None, None, None), TypeError, "announce_identity"),
    (lambda: tolvo_sdk.active_host_event_ack("d", -1), OverflowError, None),
    (lambda: tolvo_sdk.active_host_event_ack("d", 2**32), OverflowError, None),
    (lambda: tolvo_sdk.active_host_event_ack("d", 1.0), TypeError, "argument 'event_id'"),
    (lambda: tolvo_sdk.request_owner("d", 1), TypeError, "request_owner"),
])
def test_refused_arguments_raise_at_the_call(call, error, match):
    async def run():
        with pytest.raises(error, match=match):
            call()

    asyncio.run(run())
