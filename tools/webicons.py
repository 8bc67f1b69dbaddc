#!/usr/bin/python3
"""Makes the web page's icons from the show's logo: the 80 x 80 gray picture,
each pixel a square block, centred on black in an opaque square PNG, as home
screens and manifests want them.

Usage: webicons.py LOGO.raw OUTDIR SIZE...   (writes OUTDIR/icon-SIZE.png)
"""
import struct
import sys
import zlib

LOGO = 80


def chunk(tag, data):
    return (struct.pack(">I", len(data)) + tag + data
            + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))


def icon(logo, size):
    scale = max(1, (size * 15 // 16) // LOGO)
    margin = (size - LOGO * scale) // 2
    rows = []
    for y in range(size):
        row = bytearray(size)
        ly = (y - margin) // scale
        if 0 <= y - margin < LOGO * scale:
            for x in range(margin, margin + LOGO * scale):
                row[x] = logo[ly * LOGO + (x - margin) // scale]
        rows.append(b"\0" + bytes(row))
    header = struct.pack(">IIBBBBB", size, size, 8, 0, 0, 0, 0)  # 8-bit gray
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: webicons.py LOGO.raw OUTDIR SIZE...")
    with open(sys.argv[1], "rb") as f:
        logo = f.read()
    if len(logo) != LOGO * LOGO:
        sys.exit("%s: not an %d x %d picture" % (sys.argv[1], LOGO, LOGO))
    for size in sys.argv[3:]:
        with open("%s/icon-%s.png" % (sys.argv[2], size), "wb") as f:
            f.write(icon(logo, int(size)))


if __name__ == "__main__":
    main()
