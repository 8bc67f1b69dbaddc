#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: the music's opening, cut and altered,
real streams in other formats encoded here from it, and silent frames of every
header kind. Usage: seeds.py REPO OUTDIR"""
import os
import shutil
import subprocess
import sys
import tempfile

repo, out = sys.argv[1], sys.argv[2]
music = open(os.path.join(repo, "assets", "music.mp3"), "rb").read()
LIMIT = 16384  # the fuzzers' longest input

BITRATES = {  # kbit/s by (mpeg1, layer)
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (False, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def framelength(h):
    """Bytes of the frame whose header is h (4 bytes), or 0 when unknown."""
    if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
        return 0
    version, layer = (h[1] >> 3) & 3, 4 - ((h[1] >> 1) & 3)
    index, rateindex, pad = h[2] >> 4, (h[2] >> 2) & 3, (h[2] >> 1) & 1
    if version == 1 or layer == 4 or index in (0, 15) or rateindex == 3:
        return 0
    kbps = BITRATES[(version == 3, layer)][index]
    rate = RATES[version][rateindex]
    if layer == 1:
        return (12000 * kbps // rate + pad) * 4
    samples = 576 if layer == 3 and version != 3 else 1152
    return samples // 8 * 1000 * kbps // rate + pad


def frames(stream):
    at = 0
    while at + 4 <= len(stream):
        n = framelength(stream[at:at + 4])
        if n == 0 or at + n > len(stream):
            break
        yield stream[at:at + n]
        at += n


written = {"decoder": 0, "header": 0}


def seed(target, name, data):
    data = bytes(data[:LIMIT])
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)
    written[target] += 1


shutil.rmtree(out, ignore_errors=True)
for t in written:
    os.makedirs(os.path.join(out, t))

ours = list(frames(music))
opening = b"".join(ours[:30])
seed("decoder", "music-opening", opening)
seed("decoder", "music-one-frame", ours[0])
seed("decoder", "music-two-frames", ours[0] + ours[1])
seed("decoder", "music-first-cut", ours[0][:200])
seed("decoder", "music-second-cut", ours[0] + ours[1][:300])
seed("decoder", "music-header-only", ours[0][:4])
seed("decoder", "music-without-first", b"".join(ours[1:20]))
seed("decoder", "music-junk-first", b"\0" * 4 + b"".join(ours[:10]))
seed("decoder", "music-gap", b"".join(ours[:5]) + b"\xAA" * 100 + b"".join(ours[5:10]))
# The same bytes under other headers: the frames no longer fit their lengths.
for name, byte2 in (("64k", 0x50), ("320k", 0xE0), ("48k", 0x94), ("32k", 0x98), ("free", 0x00)):
    altered = bytearray(opening)
    for at in range(0, 20 * 417, 417):
        altered[at + 2] = byte2
    seed("decoder", "music-as-" + name, altered)
withcrc = bytearray(opening)
for at in range(0, 20 * 417, 417):
    withcrc[at + 1] = 0xFA
seed("decoder", "music-crc-bit", withcrc)

# Silent frames (all-zero side information) under every kind of header.
for version in (3, 2, 0):
    for layer in (1, 2, 3):
        for index in (0, 1, 5, 9, 14):
            for rateindex in (0, 1, 2):
                for crc in (0, 1):
                    h = bytes([0xFF, 0xE0 | version << 3 | (4 - layer) << 1 | (1 - crc),
                               index << 4 | rateindex << 2, 0x44 if index % 2 else 0xC0])
                    n = framelength(h) or 400
                    name = "silent-v%d-l%d-b%d-r%d-c%d" % (version, layer, index, rateindex, crc)
                    seed("decoder", name, (h + bytes(n - 4)) * 3)
                    seed("header", name, h)

# Real streams in other formats, from the music's opening.
with tempfile.TemporaryDirectory() as tmp:
    raw = os.path.join(tmp, "in.raw")
    try:
        pcm = subprocess.run(["mpg123", "-q", "-s", "-n", "40", os.path.join(repo, "assets",
                              "music.mp3")], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        pcm = b""
    open(raw, "wb").write(pcm)
    lame = [
        ("lame-64k", ["-b", "64"]), ("lame-320k", ["-b", "320"]), ("lame-48k", ["--resample", "48", "-b", "192"]),
        ("lame-32k", ["--resample", "32", "-b", "96"]), ("lame-mpeg2", ["--resample", "22.05", "-b", "64"]),
        ("lame-mpeg2-16k", ["--resample", "16", "-b", "32"]), ("lame-mpeg25", ["--resample", "8", "-b", "16"]),
        ("lame-free", ["--freeformat", "-b", "127"]), ("lame-crc", ["-p", "-b", "128"]),
        ("lame-mono", ["-m", "m", "-b", "96"]), ("lame-vbr", ["-V", "4"]), ("lame-padded", ["-b", "128", "-t"]),
    ]
    for name, args in lame if pcm else []:
        dest = os.path.join(tmp, name + ".mp3")
        cmd = ["lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed",
               "--little-endian"] + args + [raw, dest]
        if subprocess.run(cmd, capture_output=True).returncode == 0:
            data = open(dest, "rb").read()
            seed("decoder", name, data)
            seed("header", name, data[:4])
    for name, rate, kbps in (("ffmpeg-mp2", "44100", "192k"), ("ffmpeg-mp2-48k", "48000", "128k")):
        dest = os.path.join(tmp, name + ".mp2")
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
               raw, "-ar", rate, "-c:a", "mp2", "-b:a", kbps, "-f", "mp2", dest]
        if pcm and subprocess.run(cmd, capture_output=True).returncode == 0:
            data = open(dest, "rb").read()
            seed("decoder", name, data)
            seed("header", name, data[:4])

print("seeds: %d for the decoder, %d for the header parser" % (written["decoder"], written["header"]))
