"""Headset-to-application frames of the sensor streams and events, and the tear-down that
leaves no traffic behind for later tests."""

import logging
import threading

from frames import reply_frame


def eeg(seq_num, voltages=(1.0,) * 7, **fields):
    return reply_frame(msg_id=seq_num, sensor_data={"eeg_data": dict(seq_num=seq_num, sample_rate_hz=256,
                                                                     eeg_voltages=list(voltages), **fields)})


def imu(seq_num, acc=b"\x01\x00\x02\x00\x03\x00", gyro=b""):
    return reply_frame(sensor_data={"imu_data": dict(seq_num=seq_num, sample_rate=100, acc_data=acc,
                                                     gyro_data=gyro)})


def ppg(seq_num, **report):
    return reply_frame(sensor_data={"ppg_data": dict(seq_num=seq_num, report=dict(report))})


def battery(level, msg_id=0):
    return reply_frame(msg_id=msg_id, battery_event={"battery": level})


DISPATCHERS = ["eeg_callback", "imu_callback", "ppg_callback", "host_event_callback", "audio_event_callback",
               "device_event_callback"]
SETTERS = ["set_eeg_data_callback", "set_imu_data_callback", "set_ppg_data_callback", "set_host_event_callback",
           "set_audio_event_callback", "set_device_event_callback"]
QUIET_TIMEOUT_S = 10


class _ListenerEnds(logging.Handler):
    """Tells when every listener that a removal aborted has ended."""

    ABORTED = "Aborted message listener for device: "
    ENDED = "Message stream ended for device: "

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.aborted = set()
        self.ended = set()
        self.changed = threading.Condition()

    def emit(self, record):
        message = record.getMessage()
        with self.changed:
            if message.startswith(self.ABORTED):
                self.aborted.add(message[len(self.ABORTED):])
            elif message.startswith(self.ENDED):
                self.ended.add(message[len(self.ENDED):])
            self.changed.notify_all()

    def wait(self, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: self.aborted <= self.ended, timeout)


def remove_quietly(tolvo_sdk, *device_ids):
    """Removes the devices, waits until their listeners have ended and every callback job
    they queued has run, then empties the callback slots: a later test then sees none of
    this test's traffic. The wait is a test hook's, so a test ending this way asks for the
    hooks first (hooks.require or hooks.needed)."""
    logger = logging.getLogger("tolvo_sdk.model.device")
    ends = _ListenerEnds()
    logger.addHandler(ends)
    try:
        for ident in device_ids:
            tolvo_sdk.destroy_callback_transport(ident)
        assert ends.wait(QUIET_TIMEOUT_S), f"listeners still running: {ends.aborted - ends.ended}"
    finally:
        logger.removeHandler(ends)
    for name in DISPATCHERS:
        assert tolvo_sdk._wait_for_dispatcher(name, QUIET_TIMEOUT_S * 1000)
    for setter in SETTERS:
        getattr(tolvo_sdk, setter)(None)
