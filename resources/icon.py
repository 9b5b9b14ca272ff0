#!/usr/bin/env python3
"""Writes icon.ico, the program icon "MAINICON": one 32 x 32 image of 16
colours (the standard 16-colour palette) showing an open eye. Deterministic:
running it again gives the same file byte for byte.

    python3 resources/icon.py
"""
import math
import pathlib
import struct

SIZE = 32
# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, TEAL, SILVER, GRAY, NAVY, BLUE, AQUA, WHITE = 0, 1, 6, 7, 8, 4, 12, 14, 15
TRANSPARENT = None

CX, CY = 15.5, 16.5


def inside_eye(x, y):
    """The almond of the open eye: two lid arcs meeting at the corners."""
    t = (x - CX) / 14.5
    if abs(t) >= 1:
        return False
    half = 10.5 * (1 - t * t)
    return abs(y - CY) <= half


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    if not inside_eye(px, py):
        # Eyelashes over the upper lid.
        for lx in (7, 11, 15.5, 20, 24):
            t = (lx - CX) / 14.5
            top = CY - 10.5 * (1 - t * t)
            lean = (lx - CX) / 8
            for k in range(1, 4):
                if int(lx + lean * k) == x and int(top - k) == y:
                    return BLACK
        return TRANSPARENT
    # The lid line: pixels inside whose neighbour is outside.
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        if not inside_eye(px + dx, py + dy):
            return BLACK if py < CY else MAROON
    d = math.hypot(px - CX, py - CY)
    if math.hypot(px - (CX - 1.5), py - (CY - 1.5)) <= 1.1:
        return WHITE                                  # reflection
    if d <= 3.6:
        return BLACK                                  # pupil
    if d <= 8.6:
        if d >= 7.6:
            return NAVY                               # rim of the iris
        angle = math.atan2(py - CY, px - CX)
        if (int(angle * 12 / math.pi) % 3) == 0 and d > 4.8:
            return AQUA                               # iris streaks
        return TEAL if d > 5.6 else BLUE
    shade = py > CY + 4 or abs(px - CX) > 11
    return SILVER if shade else WHITE                 # white of the eye


def build():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):                        # bottom row first
        for x in range(0, SIZE, 2):
            a = row[x] or 0
            b = row[x + 1] or 0
            xor.append((a << 4) | b)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is TRANSPARENT else 0)
        mask += bits.to_bytes(4, "big")
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = pathlib.Path(__file__).with_name("icon.ico")
    out.write_bytes(build())
    print(f"wrote {out} ({out.stat().st_size} bytes)")
