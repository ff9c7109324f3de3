#!/usr/bin/env python3
"""Whether two screenshots of the window show the same layout in the same colours: the same size,
and, averaged over cells of 24×24 pixels (so that the fonts' own shapes and hinting do not count),
nearly every cell within a small colour distance of the other's.

    compare_shots.py LINUX.png WINE.png     exit 0 when alike, 1 with the figures otherwise
"""
import struct
import sys
import zlib

import numpy as np

CELL = 24
CELL_TOLERANCE = 40  # mean absolute difference of a cell, per channel, out of 255
SHARE = 0.92         # cells that must be within it
MEAN_TOLERANCE = 12  # mean over all cells


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"{path}: only 8-bit RGB or RGBA, not interlaced")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8)
    stride = width * channels
    rows = raw.reshape(height, stride + 1)
    out = np.zeros((height, stride), dtype=np.int32)
    prev = [0] * stride
    for y in range(height):
        kind, line = rows[y, 0], rows[y, 1:].tolist()
        if kind == 0:
            cur = line
        elif kind == 1:
            cur = np.cumsum(rows[y, 1:].reshape(width, channels).astype(np.int64), axis=0).ravel() % 256
            cur = cur.tolist()
        elif kind == 2:
            cur = [(v + p) & 255 for v, p in zip(line, prev)]
        else:
            cur = [0] * stride
            for x in range(stride):
                a = cur[x - channels] if x >= channels else 0
                b = prev[x]
                if kind == 3:
                    p = (a + b) >> 1
                else:
                    c = prev[x - channels] if x >= channels else 0
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 255
        out[y] = cur
        prev = cur
    return out.reshape(height, width, channels)[:, :, :3]


def cells(img):
    h, w = (img.shape[0] // CELL) * CELL, (img.shape[1] // CELL) * CELL
    return img[:h, :w].reshape(h // CELL, CELL, w // CELL, CELL, 3).mean(axis=(1, 3))


def main():
    a, b = read_png(sys.argv[1]), read_png(sys.argv[2])
    if a.shape != b.shape:
        print(f"sizes differ: {a.shape[1]}×{a.shape[0]} and {b.shape[1]}×{b.shape[0]}")
        return 1
    diff = np.abs(cells(a) - cells(b)).max(axis=2)
    share = float((diff <= CELL_TOLERANCE).mean())
    mean = float(diff.mean())
    print(f"cells within {CELL_TOLERANCE}: {share:.1%} (need {SHARE:.0%}); mean difference {mean:.1f} "
          f"(at most {MEAN_TOLERANCE})")
    return 0 if share >= SHARE and mean <= MEAN_TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
