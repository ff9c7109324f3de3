#!/usr/bin/env python3
"""Draws the program's mark: a land-use block of three parcels on a blue tile, the parcel of
interest in the product's orange. Writes assets/icon.png (256 px) and assets/app.ico (16 to
256 px, each size drawn on its own, so that the small ones stay sharp instead of being
scaled down from the large one).

    python3 assets/make_icon.py            (needs python3-numpy)

Every pixel is the average of 8 x 8 samples; shapes are tested per sample (inside a polygon,
near a stroke), so edges are smooth without any drawing library.
"""
import os
import struct
import sys
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

# The palette of the interface: accent blue, its dark variant, the brand orange, white.
TOP = np.array([0x3a, 0x7b, 0xe0], float)
BOTTOM = np.array([0x1a, 0x3f, 0x8a], float)
ORANGE = np.array([0xf7, 0xa9, 0x28], float)
WHITE = np.array([0xff, 0xff, 0xff], float)

# The block, slightly skewed like a surveyed plot, in tile units (0..1, y down).
BLOCK = [(0.21, 0.30), (0.79, 0.25), (0.81, 0.75), (0.19, 0.79)]
SPLIT_TOP = (0.505, 0.275)     # the dividing line between the left parcels and the right one
SPLIT_BOTTOM = (0.495, 0.77)
LEFT_MID = (0.20, 0.545)       # the line between the two left parcels
SPLIT_MID = (0.50, 0.525)
ORANGE_PARCEL = [SPLIT_TOP, (0.79, 0.25), (0.81, 0.75), SPLIT_BOTTOM]


def inside(px, py, poly):
    """Even-odd test of sample points against a polygon."""
    result = np.zeros(px.shape, bool)
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        crosses = (y1 > py) != (y2 > py)
        xint = x1 + (py - y1) * (x2 - x1) / (y2 - y1 + 1e-12)
        result ^= crosses & (px < xint)
    return result


def near_segment(px, py, a, b, half_width):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = np.clip(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0)
    return np.hypot(px - (ax + t * vx), py - (ay + t * vy)) <= half_width


def in_rounded_square(px, py, lo, hi, r):
    dx = np.maximum.reduce([lo + r - px, np.zeros_like(px), px - (hi - r)])
    dy = np.maximum.reduce([lo + r - py, np.zeros_like(py), py - (hi - r)])
    return np.hypot(dx, dy) <= r


def draw(size, k=8):
    n = size * k
    coords = (np.arange(n) + 0.5) / n
    px, py = np.meshgrid(coords, coords)
    rgb = np.zeros((n, n, 3))
    alpha = np.zeros((n, n))

    # Small sizes get a tile to the edge and thicker strokes, so the mark still reads at 16 px.
    margin = 0.0 if size <= 24 else 0.04
    tile = in_rounded_square(px, py, margin, 1.0 - margin, 0.22)
    shade = py[..., None]
    rgb[tile] = (TOP * (1 - shade) + BOTTOM * shade)[tile]
    alpha[tile] = 1.0

    rgb[inside(px, py, ORANGE_PARCEL) & tile] = ORANGE

    stroke = max(1.6 / size, 0.042) / 2.0
    lines = [(BLOCK[i], BLOCK[(i + 1) % 4]) for i in range(4)]
    lines.append((SPLIT_TOP, SPLIT_BOTTOM))
    if size >= 24:  # a third parcel only where there is room to see it
        lines.append((LEFT_MID, SPLIT_MID))
    white = np.zeros(px.shape, bool)
    for a, b in lines:
        white |= near_segment(px, py, a, b, stroke)
    rgb[white & tile] = WHITE

    # Average each k x k block of samples into one pixel (colour weighted by coverage).
    rgb = (rgb * alpha[..., None]).reshape(size, k, size, k, 3).mean(axis=(1, 3))
    alpha = alpha.reshape(size, k, size, k).mean(axis=(1, 3))
    safe = np.where(alpha > 0, alpha, 1.0)
    rgb = rgb / safe[..., None]
    out = np.dstack([rgb, alpha[..., None] * 255.0])
    return np.clip(np.round(out), 0, 255).astype(np.uint8)


def png_bytes(pixels):
    h, w, _ = pixels.shape
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bytes(images):
    """An icon file whose entries are PNG images (read by Windows Vista and later)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    sizes = [16, 24, 32, 48, 64, 128, 256]
    images = [(s, png_bytes(draw(s))) for s in sizes]
    with open(os.path.join(HERE, "icon.png"), "wb") as f:
        f.write(dict(images)[256])
    with open(os.path.join(HERE, "app.ico"), "wb") as f:
        f.write(ico_bytes(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
