#!/usr/bin/env python3
"""The arm64 check's music comparison on made-up recordings: silence the
program left where it ran dry is passed over, anything else that differs by
more than a step fails."""
import math
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import armcheck  # noqa: E402


def wav(path, frames):
    data = b"".join(struct.pack("<hh", l, r) for l, r in frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" +
                struct.pack("<I", len(data)) + data)


music = [(int(9000 * math.sin(n / 7)) or 1, int(7000 * math.cos(n / 5)) or 1) for n in range(20000)]
silence = [(0, 0)] * 300
cases = [
    # what, the recording, passes
    ("the same", silence + music, True),
    ("one step off here and there", silence + [(l + (n % 3 == 0), r - (n % 5 == 0)) for n, (l, r) in enumerate(music)], True),
    ("two gaps of silence where it ran dry", silence + music[:5000] + silence + music[5000:12000] + silence * 2 + music[12000:], True),
    ("a sample two steps off", silence + music[:8000] + [(music[8000][0] + 2, music[8000][1])] + music[8001:], False),
    ("frames lost", silence + music[:8000] + music[8100:], False),
    ("ends early", silence + music[:15000], False),
]
failed = 0
with tempfile.TemporaryDirectory() as work:
    reference = os.path.join(work, "reference.wav")
    wav(reference, silence + music)
    for what, frames, passes in cases:
        recording = os.path.join(work, "recording.wav")
        wav(recording, frames)
        got = armcheck.checkmusic(recording, reference, 18000 * 4) == 0
        if got != passes:
            failed += 1
        print("%s: %s, %s" % ("ok" if got == passes else "FAIL", what, "passes" if got else "fails"))
sys.exit(1 if failed else 0)
