"""One command against a fake headset that answers it with a chosen reply, for the query
and host-control tests."""

import asyncio

import tolvo_sdk

import frames
from fake_headset import FakeHeadset

COMMAND_TIMEOUT_S = 2.0
WAIT_S = 10


def ask(device_id, command, members, err_code=0, args=()):
    """Runs `command(device_id, *args)` against a headset that answers its one request with a
    reply carrying `members` and `err_code`; returns the command's result and the request."""
    headset = FakeHeadset(tolvo_sdk, device_id, mode="later")

    async def run():
        future = command(device_id, *args)
        [request] = await asyncio.get_running_loop().run_in_executor(None, headset.wait_for_requests, 1)
        tolvo_sdk.feed_received_data(device_id, frames.reply_frame(msg_id=request.msg_id, err_code=err_code, **members))
        return await asyncio.wait_for(future, WAIT_S), request

    return asyncio.run(run())


def member_names(message):
    """The members a decoded message carries, in field order."""
    return [field.name for field, _ in message.ListFields()]


def shape(value):
    """`value` with its types and key order spelled out: True is not 1, b"" is not ""."""
    if isinstance(value, dict):
        return ("dict", [(key, shape(item)) for key, item in value.items()])
    if isinstance(value, list):
        return ("list", [shape(item) for item in value])
    return (type(value).__name__, value)
