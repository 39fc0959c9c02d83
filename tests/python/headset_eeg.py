"""EEG packets as a headset sends them. Its sequence number counts samples, 32 a packet, so
packet n (from 0) carries sequence number 32 n; at 256 Hz its 32 samples span 125 ms. The
module's mock builder numbers by packet (its timestamps and signal go on 125 ms and 32
samples a packet), so its packet n is taken whole and only its sequence number renumbered."""

from frames import build_frame, schema, split_frame

SAMPLES_PER_PACKET = 32


def eeg_packet(sdk, index, sample_rate_hz=250):
    """The headset's frame for EEG packet `index` (0 for the first), built with `sdk`'s mock builder."""
    source, destination, payload = split_frame(sdk.create_mock_eeg_data(index, sample_rate_hz))
    reply = schema().TolvoResp.FromString(payload)
    reply.sensor_data.eeg_data.seq_num = SAMPLES_PER_PACKET * index
    return build_frame(reply.SerializeToString(), source, destination)
