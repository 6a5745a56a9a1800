#!/usr/bin/env python3
"""Draws Ombrine's icon and writes it as a Windows .ico file.

    icon.py OUTPUT.ico

The drawing is a few shapes, computed here rather than kept as an image: a
rounded square in slate blue, a pale disc on it, and the disc's shadow (the
"ombre") sliding across it, so that a crescent is left. Each size is drawn
on its own (16, 32 and 48 pixels as bitmaps, 256 as PNG, as Windows expects),
with 4 x 4 samples a pixel for smooth edges. The output depends only on this
file: the same bytes on every run.
"""
import struct
import sys
import zlib

BACKGROUND_TOP = (46, 74, 122)
BACKGROUND_BOTTOM = (24, 38, 70)
DISC = (238, 232, 210)
SHADOW = (16, 26, 50)


def coverage_rounded_square(x, y, radius):
    """1 inside the unit square with corners rounded by radius, else 0."""
    inset = 0.04
    lo, hi = inset + radius, 1 - inset - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius else 0.0


def in_disc(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """The colour (r, g, b, a) at a point of the unit square."""
    if not coverage_rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    t = y
    colour = tuple(round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM))
    if in_disc(x, y, 0.5, 0.5, 0.32):
        colour = DISC
        if in_disc(x, y, 0.64, 0.42, 0.27):
            colour = SHADOW
    return colour + (255,)


def render(size, samples=4):
    """Rows of (b, g, r, a) pixels, top row first."""
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = sample((px * samples + sx + 0.5) * step, (py * samples + sy + 0.5) * step)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in (acc[2], acc[1], acc[0])) + (round(alpha),))
        rows.append(row)
    return rows


def bitmap_entry(size):
    """A 32-bit DIB with its AND mask, bottom row first, as an icon holds it."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def png_entry(size):
    rows = render(size, samples=2)
    raw = b"".join(b"\0" + bytes(c for b, g, r, a in row for c in (r, g, b, a)) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: icon.py OUTPUT.ico")
    images = [(16, bitmap_entry(16)), (32, bitmap_entry(32)), (48, bitmap_entry(48)), (256, png_entry(256))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
