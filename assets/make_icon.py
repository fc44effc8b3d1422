#!/usr/bin/env python3
"""Draws the game's window icon and writes it as assets/icon.png.

The program carries the icon as a PNG of exactly ICON_BYTES bytes: 256 x 256 pixels,
8-bit RGBA, not interlaced. The picture is a night-blue badge with a gold rim, a gold
"V" and a small star. A faint, fixed grain over the badge keeps the colours from
banding; a text chunk at the end brings the file to its exact size.

Run: python3 assets/make_icon.py   (the output is the same on every run)
"""
import math
import os
import struct
import zlib

SIZE = 256
ICON_BYTES = 56_389
HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(distance):
    """Antialiased coverage of a shape edge at a signed distance (negative inside)."""
    return max(0.0, min(1.0, 0.5 - distance))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def star_distance(px, py, cx, cy, outer, inner):
    """Rough signed distance to a four-pointed star, good enough for its edge."""
    x, y = abs(px - cx), abs(py - cy)
    angle = math.atan2(y, x)
    radius = math.hypot(x, y)
    k = abs(math.cos(2 * angle))
    edge = inner + (outer - inner) * k ** 3
    return radius - edge


def blend(dst, src, alpha):
    return tuple(d + (s - d) * alpha for d, s in zip(dst, src))


def draw(grain):
    seed = 0x2545F491
    rows = []
    centre = (SIZE - 1) / 2
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            r = math.hypot(px - 128, py - 128)
            # Badge: radial night-blue gradient.
            t = min(1.0, r / 120)
            colour = (18 + 30 * (1 - t), 28 + 40 * (1 - t), 70 + 70 * (1 - t))
            # Gold rim.
            rim = coverage(abs(r - 114) - 6)
            colour = blend(colour, (212 - 40 * (py / SIZE), 160 - 30 * (py / SIZE), 52), rim)
            # The "V": two strokes meeting at the bottom.
            v = min(segment_distance(px, py, 78, 82, 128, 188), segment_distance(px, py, 178, 82, 128, 188))
            gold = (246 - 50 * (py - 82) / 106, 196 - 40 * (py - 82) / 106, 70)
            colour = blend(colour, gold, coverage(v - 13))
            # A star above the V.
            colour = blend(colour, (255, 244, 200), coverage(star_distance(px, py, 128, 58, 20, 5)))
            # Grain, only inside the badge.
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = ((seed >> 16) % (2 * grain + 1)) - grain if grain else 0
            alpha = coverage(r - 120.5)
            pixel = [max(0, min(255, round(c + noise))) for c in colour]
            row += bytes(pixel) + bytes([round(255 * alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def build(grain):
    header = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(draw(grain), 9))
    return header, idat, chunk(b"IEND", b"")


def main():
    # The largest grain that leaves room for the padding chunk.
    best = None
    for grain in range(0, 12):
        header, idat, end = build(grain)
        room = ICON_BYTES - len(header) - len(idat) - len(end)
        if room >= 12 + 32:
            best = (header, idat, end, room)
        else:
            break
    header, idat, end, room = best
    keyword = b"Comment\0"
    filler = (b"Velmora Game window icon. " * (room // 26 + 1))[: room - 12 - len(keyword)]
    png = header + idat + chunk(b"tEXt", keyword + filler) + end
    assert len(png) == ICON_BYTES, len(png)
    with open(os.path.join(HERE, "icon.png"), "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
