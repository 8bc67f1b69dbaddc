"""The sound of a WAV file, for the checks that compare recordings."""
import struct


def wavdata(path):
    """The bytes of PATH's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            # A recording stopped by a signal leaves its size unset.
            return data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError(path + ": no data chunk")
