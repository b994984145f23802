#!/usr/bin/env python3
"""Draws the program's icon: a teal rounded square holding a white speech
bubble with three dots. Writes the scalable SVG and PNGs in the usual hicolor
sizes with nothing but the standard library, so it can be run again anywhere:

    python3 packaging/make_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48, 64, 128, 256)
NAME = "torvane-demo"

BG = (0x0E, 0x7C, 0x86)
FG = (0xFF, 0xFF, 0xFF)
DOT = (0x0E, 0x7C, 0x86)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_tail(x, y):
    # Triangle under the bubble's lower left, pointing down-left.
    ax, ay, bx, by, cx, cy = 0.30, 0.66, 0.46, 0.66, 0.24, 0.84
    d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
    a = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d
    b = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d
    return a >= 0 and b >= 0 and a + b <= 1


def colour_at(x, y):
    """Colour and coverage of the point (x, y) in the unit square."""
    if not rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.20):
        return None
    in_bubble = rounded_rect(x, y, 0.18, 0.22, 0.82, 0.68, 0.14) or in_tail(x, y)
    if not in_bubble:
        return BG
    for cx in (0.34, 0.50, 0.66):
        if (x - cx) ** 2 + (y - 0.45) ** 2 <= 0.055 ** 2:
            return DOT
    return FG


def render(size):
    ss = 4 if size >= 64 else 8
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = ss * ss
            if acc[3]:
                row += bytes([acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(w, h, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 1 1">
  <rect x="0.04" y="0.04" width="0.92" height="0.92" rx="0.20" fill="#0E7C86"/>
  <rect x="0.18" y="0.22" width="0.64" height="0.46" rx="0.14" fill="#FFFFFF"/>
  <polygon points="0.30,0.66 0.46,0.66 0.24,0.84" fill="#FFFFFF"/>
  <circle cx="0.34" cy="0.45" r="0.055" fill="#0E7C86"/>
  <circle cx="0.50" cy="0.45" r="0.055" fill="#0E7C86"/>
  <circle cx="0.66" cy="0.45" r="0.055" fill="#0E7C86"/>
</svg>
"""


def main():
    base = os.path.join(HERE, "icons", "hicolor")
    for size in SIZES:
        folder = os.path.join(base, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, NAME + ".png"), "wb") as f:
            f.write(render(size))
    folder = os.path.join(base, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, NAME + ".svg"), "w") as f:
        f.write(SVG)


if __name__ == "__main__":
    main()
