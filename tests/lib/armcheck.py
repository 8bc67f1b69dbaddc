"""Checks of tests/e2e/arm64.sh that compare pictures and sound byte for byte.

  armcheck.py shot SHOT FRAMES FIRST LAST
      SHOT, the 640 x 480 picture of a screenshot as raw RGB, against the
      capture's frames FIRST to LAST (FRAMES/frame-NNNNN.rgb, raw RGB too).
      Prints "frame N" for the first one it equals, or "mixed N N+1" when
      every pixel is one of two frames in a row (the shot came while the
      window was being redrawn); exits 1 when it is none of them.
  armcheck.py music RECORDING REFERENCE LENGTH
      The music of two WAVs from each one's first sample of sound, LENGTH
      bytes of it: prints how many samples differ and by how much at most;
      exits 1 if any differs by more than 1 or the recording is short.
  armcheck.py strips FIRST END LENGTH BEFORE PROGRAM SCREEN...
      The screens the dump leaves (raw RGB, 640 x 480), read back as the
      16-bit picture: strip k, LENGTH bytes at k * LENGTH, is either the
      program's image, as its ELF load segments lay it out, from byte
      k * LENGTH / 2, or still one of the pictures BEFORE the dump (raw RGB,
      a comma between them: each buffer holds its own last frame); and
      every strip whose source lies in FIRST..END is drawn in one of them.
      Prints what each strip holds; exits 1 on anything else.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wav import wavdata  # noqa: E402


def frame(path):
    with open(path, "rb") as f:
        return f.read()


def checkshot(shot, frames, first, last):
    picture = frame(shot)
    names = {n: "%s/frame-%05d.rgb" % (frames, n) for n in range(first, last + 1)}
    loaded = {}
    for n in range(first, last + 1):
        loaded[n] = frame(names[n])
        if loaded[n] == picture:
            print("frame %d" % n)
            return 0
    for n in range(first, last):
        a, b = loaded[n], loaded[n + 1]
        if len(a) == len(picture) and all(
                picture[i:i + 3] in (a[i:i + 3], b[i:i + 3]) for i in range(0, len(picture), 3)):
            print("mixed %d %d" % (n, n + 1))
            return 0
    print("none of frames %d to %d" % (first, last))
    return 1


def firstsound(data):
    return next((i for i in range(0, len(data) - 3, 4) if data[i:i + 4] != bytes(4)), len(data))


def checkmusic(recording, reference, length):
    """LENGTH bytes of REFERENCE's music from its first sample, against
    RECORDING's: equal within one step, but for silence the recording may hold
    where the program ran dry under the emulator (the sink plays silence
    there, and the music goes on after it as it was): such a run of silent
    frames is passed over and counted."""
    rec, ref = wavdata(recording), wavdata(reference)
    rec, ref = rec[firstsound(rec):], ref[firstsound(ref):]
    if len(rec) < length or len(ref) < length:
        print("short: %d bytes recorded, %d in the reference, %d wanted" % (len(rec), len(ref), length))
        return 1
    frames = length // 4
    a = struct.unpack("<%dh" % (len(rec) // 4 * 2), rec[:len(rec) // 4 * 4])
    b = struct.unpack("<%dh" % (frames * 2), ref[:frames * 4])
    differing, worst, gaps, silent = 0, 0, 0, 0
    i = 0
    for j in range(frames):
        while True:
            if 2 * i + 1 >= len(a):
                print("short: the recording ends at the reference's frame %d of %d (%d gaps, %d silent frames)"
                      % (j, frames, gaps, silent))
                return 1
            left, right = a[2 * i] - b[2 * j], a[2 * i + 1] - b[2 * j + 1]
            if abs(left) <= 1 and abs(right) <= 1 or a[2 * i] or a[2 * i + 1]:
                break
            # A silent frame where the music has sound: the program ran dry.
            start = i
            while 2 * i + 1 < len(a) and not a[2 * i] and not a[2 * i + 1]:
                i += 1
            gaps, silent = gaps + 1, silent + i - start
        if left or right:
            differing += (left != 0) + (right != 0)
            worst = max(worst, abs(left), abs(right))
        i += 1
    print("%d samples, %d differ, by up to %d; %d gaps of silence (%.1f ms) where it ran dry"
          % (2 * frames, differing, worst, gaps, silent / 44.1))
    return 0 if worst <= 1 else 1


def loadedimage(path):
    """The program's file as its load segments map it, from its first byte."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError(path + ": not a 64-bit ELF file")
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    loads = []
    for i in range(phnum):
        kind, _, offset, vaddr, _, filesz, memsz, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if kind == 1:
            loads.append((vaddr, offset, filesz, memsz))
    base = min(v for v, _, _, _ in loads) & ~4095
    image = bytearray(max(v + m for v, _, _, m in loads) - base)
    for vaddr, offset, filesz, _ in loads:
        image[vaddr - base:vaddr - base + filesz] = data[offset:offset + filesz]
    return bytes(image)


def words(path):
    """A raw RGB screen read back as the 16-bit picture it shows: the top bits
    of each widened channel."""
    rgb = frame(path)
    out = bytearray()
    for i in range(0, len(rgb), 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        out += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    return bytes(out)


def checkstrips(screens, before, program, first, end, length):
    image = loadedimage(program)
    step = length // 2
    earlier = [words(path) for path in before.split(",")]
    wanted = set(range(first // step, (end - length) // step + 1))
    drawn = set()
    bad = 0
    for screen in screens:
        picture = words(screen)
        marks = []
        for k in range(len(picture) // length):
            strip = picture[k * length:(k + 1) * length]
            if k in wanted and strip == image[k * step:k * step + length]:
                drawn.add(k)
                marks.append(str(k))
            elif any(strip == e[k * length:(k + 1) * length] for e in earlier):
                marks.append("-")
            else:
                bad += 1
                marks.append("?")
        print("%s: %s" % (screen.rsplit("/", 1)[-1], " ".join(marks)))
    missing = sorted(wanted - drawn)
    if missing:
        print("never drawn: strips %s" % " ".join(map(str, missing)))
    return 0 if bad == 0 and not missing else 1


def main():
    what = sys.argv[1]
    if what == "shot":
        return checkshot(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    if what == "music":
        return checkmusic(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    if what == "strips":
        first, end, length = (int(a) for a in sys.argv[2:5])
        return checkstrips(sys.argv[7:], sys.argv[5], sys.argv[6], first, end, length)
    raise SystemExit("usage: armcheck.py shot|music|strips ...")


if __name__ == "__main__":
    sys.exit(main())
