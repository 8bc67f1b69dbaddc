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
    rec, ref = wavdata(recording), wavdata(reference)
    rec, ref = rec[firstsound(rec):], ref[firstsound(ref):]
    if len(rec) < length or len(ref) < length:
        print("short: %d bytes recorded, %d in the reference, %d wanted" % (len(rec), len(ref), length))
        return 1
    n = length // 2
    a = struct.unpack("<%dh" % n, rec[:2 * n])
    b = struct.unpack("<%dh" % n, ref[:2 * n])
    differing = [abs(x - y) for x, y in zip(a, b) if x != y]
    worst = max(differing, default=0)
    print("%d samples, %d differ, by up to %d" % (n, len(differing), worst))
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
