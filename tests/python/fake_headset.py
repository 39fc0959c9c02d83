"""A headset in Python behind the callback transport, for tests that send commands.

The module writes each request frame in chunks to the write function given to
`create_callback_transport`; the fake rebuilds the frames from the chunks, checks their
CRC, decodes the request with python3-protobuf (from sdk/proto/tolvo.proto) and
answers through `feed_received_data`: at once from inside the write function ("inline"),
when the test says so ("later"), or not at all ("never").
"""

import struct
import threading

from frames import CRC_LENGTH, HEADER_LENGTH, MAGIC, reply_frame, schema, split_frame

WAIT_S = 10


class FrameStream:
    """Rebuilds frames from the chunks of a byte stream."""

    def __init__(self):
        self.buffer = b""

    def push(self, chunk):
        self.buffer += bytes(chunk)
        frames = []
        while len(self.buffer) >= HEADER_LENGTH:
            assert self.buffer[:len(MAGIC)] == MAGIC, f"stream out of step: {self.buffer[:16].hex()}"
            (length,) = struct.unpack_from("<H", self.buffer, 7)
            total = HEADER_LENGTH + length + CRC_LENGTH
            if len(self.buffer) < total:
                break
            whole, self.buffer = self.buffer[:total], self.buffer[total:]
            split_frame(whole)  # fails the test on a bad CRC or header
            frames.append(whole)
        return frames


class FakeHeadset:
    """Registers itself with `create_callback_transport(device_id, ...)`.

    mode: "inline" answers from inside the write function, "later" keeps the requests
    until `answer()`, "never" keeps silent. `err_code` goes into every reply.
    """

    def __init__(self, sdk, device_id, mode="inline", err_code=0):
        self.sdk = sdk
        self.device_id = device_id
        self.mode = mode
        self.err_code = err_code
        self.chunks = []
        self.frames = []
        self.requests = []
        self.threads = set()
        self._unanswered = []
        self._stream = FrameStream()
        self._changed = threading.Condition()
        sdk.create_callback_transport(device_id, self._write)

    def _write(self, device_id, chunk):
        assert device_id == self.device_id
        assert isinstance(chunk, bytes)
        with self._changed:
            self.chunks.append(chunk)
            self.threads.add(threading.get_ident())
            complete = self._stream.push(chunk)
            requests = [schema().TolvoReq.FromString(f[HEADER_LENGTH:-CRC_LENGTH]) for f in complete]
            self.frames.extend(complete)
            self.requests.extend(requests)
            if self.mode == "later":
                self._unanswered.extend(requests)
            self._changed.notify_all()
        if self.mode == "inline":
            for request in requests:
                self.sdk.feed_received_data(self.device_id, self._reply(request))

    def _reply(self, request):
        return reply_frame(msg_id=request.msg_id, err_code=self.err_code)

    def wait_for_requests(self, count, timeout=WAIT_S):
        with self._changed:
            assert self._changed.wait_for(lambda: len(self.requests) >= count, timeout), (
                f"{len(self.requests)} of {count} requests arrived")
            return list(self.requests)

    def answer(self, order=lambda requests: requests):
        """Answers the requests kept so far, in the order `order` puts them."""
        with self._changed:
            pending, self._unanswered = self._unanswered, []
        for request in order(pending):
            self.sdk.feed_received_data(self.device_id, self._reply(request))
        return pending

    def close(self):
        self.sdk.destroy_callback_transport(self.device_id)
